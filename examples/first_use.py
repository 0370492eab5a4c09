"""A first use of quelvor: results, versions and the working folders."""

from quelvor.commonkit import VER, RetCode, RetType, _Utils

ok = RetType(data=[1, "two"])
print("result:", ok, "->", ok.toJson())
failed = RetType(RetCode.ERROR_SCAN, "Can not found any device")
print("failure:", failed, "| is OK:", failed.RetCode is RetCode.OK)

fw = VER("v1.2.11")
print("firmware", fw, "supports the feature:", fw >= VER("1.2.3"))
print("working root:", _Utils._get_root())

# The link service finds and connects devices; a scan needs devices on the network, so this
# first use only asks for its version.
from quelvor.linkhub import LinkHub  # noqa: E402

print("link service version:", LinkHub().queryVer().RetData)
