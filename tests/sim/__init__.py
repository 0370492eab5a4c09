"""Device simulators and fixtures shared by the test suites."""
