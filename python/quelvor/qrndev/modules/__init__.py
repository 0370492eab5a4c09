"""Record types shared by the device families."""
