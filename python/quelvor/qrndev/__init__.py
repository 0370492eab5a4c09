"""Device families, their tables and the stand-ins for the device base modules."""

# The package's own flag (apart from _Utils.fromLib): true, as the device modules here always run
# compiled.
fromLib = True
