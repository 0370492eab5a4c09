"""quelvor: device control for millimetre-wave radio equipment."""
