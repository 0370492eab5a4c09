"""Device families, their tables and the stand-ins for the device base modules."""
