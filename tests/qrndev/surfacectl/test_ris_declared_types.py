"""The module set-up and the declared parameter types of both classes: the names the module binds
and in what order, the constant, the classes and their bases, constructors that take positional
values only, every operation's defaults, and the type rules (exact text, list and map, whole
numbers, optional whole numbers, truth values), refused before anything is sent; the bench
variant's own members."""

import numpy as np
import pytest
import quelvor.qrndev.surfacectl as surfacectl
from quelvor.commonkit import VER, RetCode, RetType, _RspType
from quelvor.qrndev import surfacemath
from quelvor.qrndev.device import Device
from quelvor.qrndev.surfacectl import MAX_MEMORY_PATTERNS_INDEX, RISController, RISRdtool
from quelvor.QRNPublic import IPMode, RIS_Dir, RIS_ModuleConfig
from sim.received import received


def test_the_names_the_module_binds():
    names = [n for n in vars(surfacectl) if not n.startswith("__")]
    assert names == [
        "importlib", "json", "struct", "Optional", "Union", "RetType", "VER", "RspType",
        "RetCode", "IPMode", "RIS_Dir", "RIS_ModuleConfig", "Device", "ris_cal",
        "MAX_MEMORY_PATTERNS_INDEX", "RISController", "RISRdtool",
    ]  # fmt: skip
    assert surfacectl.RspType is _RspType and surfacectl.RetType is RetType
    assert surfacectl.VER is VER and surfacectl.RetCode is RetCode
    assert surfacectl.IPMode is IPMode and surfacectl.Device is Device
    assert surfacectl.RIS_Dir is RIS_Dir and surfacectl.RIS_ModuleConfig is RIS_ModuleConfig
    assert surfacectl.ris_cal is surfacemath
    assert MAX_MEMORY_PATTERNS_INDEX == 32767
    assert RISController.__bases__ == (Device,) and RISRdtool.__bases__ == (RISController,)
    assert RISController.__doc__.startswith("Reconfigurable Intelligent Surface.")
    assert "radiation pattern of a RIS module" in RISController.__doc__
    assert RISRdtool.__doc__ is None


def test_public_records_of_steering():
    assert IPMode(0) is IPMode.DHCP and IPMode.STATIC.value == 1
    d = RIS_Dir(angle=(30, 45), distance=1.5)
    assert d == {"angle": (30, 45), "distance": 1.5} and type(d) is dict
    cfg = RIS_ModuleConfig(module=[[1, 2]], central_freq_mhz=28000)
    assert cfg.get("module_rotate") is None


@pytest.mark.parametrize("cls", [RISController, RISRdtool])
def test_constructors_take_positional_values_only(make_box, cls):
    box = make_box(cls=cls)
    with pytest.raises(TypeError):
        cls("RIS-1", box.sim.host, 30, connection=box.conn)
    with pytest.raises(TypeError):
        cls("RIS-1", box.sim.host, 30, box.conn, sn="x")
    with pytest.raises(TypeError):
        cls("RIS-1", box.sim.host)


# Each call with one argument of a kind its declared type refuses; the argument named.
REFUSED = [
    (lambda d: d._validateModuleNumber("1"), "module_number"),
    (lambda d: d._validateModuleNumber(None), "module_number"),
    (lambda d: d.hexPatternToIntMatrix(1, 5), "hex_pattern"),
    (lambda d: d.hexPatternToIntMatrix(1, b"00"), "hex_pattern"),
    (lambda d: d.selectPort("1"), "module_number"),
    (lambda d: d.selectPort(None), "module_number"),
    (lambda d: d.clearMemoryPatterns("1"), "module_number"),
    (lambda d: d.setMemoryPatterns([]), "pattern_dict"),
    (lambda d: d.setMemoryPatterns(None), "pattern_dict"),
    (lambda d: d.getMemoryPatterns((0,)), "indexs"),
    (lambda d: d.getMemoryPatterns(["0"]), "indexs"),
    (lambda d: d.getMemoryPointer("2"), "module_number"),
    (lambda d: d.getMemoryPointer(b"1"), "module_number"),
    (lambda d: d.applyMemoryPatternToAnt(1, [1]), "module_number"),
    (lambda d: d.setMemoryPointer("1"), "index"),
    (lambda d: d.setMemoryPointer(None), "index"),
    (lambda d: d.applyMemoryPatternToAnt("1"), "index"),
    (lambda d: d.LoadPatternFromMemory(1, "1"), "module_number"),
    (lambda d: d.setFindMe(True, None), "module_number"),
    (lambda d: d.setFindMe(True, "2"), "module_number"),
    (lambda d: d._RISController__sendCMDBytes(1), "header"),
    (lambda d: d._RISController__getDefaultPattern((16, 32)), "size"),
    (lambda d: d._updateFreqConfig(None), "mod_info"),
    (lambda d: d._update_features_config([]), "mod_info"),
]


@pytest.mark.parametrize("call, name", REFUSED)
@pytest.mark.parametrize("cls", [RISController, RISRdtool])
def test_declared_types_are_enforced_before_anything_runs(make_box, cls, call, name):
    box = make_box(fw="1.0.0", cls=cls)
    with pytest.raises(TypeError, match=rf"Argument '{name}' has incorrect type \(expected "):
        call(box.dev)
    assert box.sent() == []


def test_whole_numbers_and_truth_values(make_box):
    box = make_box(fw="0.1.0.6", modules={"1": 28000, "2": 28000})
    dev = box.dev
    # A whole number takes any number's integer part; a truth value counts as 0 or 1.
    assert dev.selectPort(2.9).RetCode is RetCode.OK
    assert dev.selectPort(True).RetCode is RetCode.OK
    assert dev.setMemoryPointer(3.7).RetCode is RetCode.OK
    assert box.sent() == ["SET_RIS_CHANNEL2", "SET_RIS_CHANNEL1", "SET_PATTERN_ID_PTR3"]
    box.clear()
    # A truth value: any object by its truth.
    assert dev.setFastParallelMode([0]).RetCode is RetCode.OK
    assert dev.setFastParallelMode([]).RetCode is RetCode.OK
    assert dev.setMemoryPatterns({}, override=[]).RetCode is RetCode.ERROR  # checked, not refused
    assert box.sent() == ["SET_EXT_SPI1", "SET_EXT_SPI0"]


# The optional module number takes what the required one takes: any number by its integer part,
# a truth value as 0 or 1; each call with it does what the call with that int does.
OPTIONAL_MODULE_CALLS = {
    "clearMemoryPatterns": lambda d, m: d.clearMemoryPatterns(m),
    "setMemoryPatterns": lambda d, m: d.setMemoryPatterns({"4": "11" * 128}, False, m),
    "getMemoryPatterns": lambda d, m: d.getMemoryPatterns([0], m),
    "getMemoryPointer": lambda d, m: d.getMemoryPointer(m),
    "setMemoryPointer": lambda d, m: d.setMemoryPointer(1, module_number=m),
    "applyMemoryPatternToAnt": lambda d, m: d.applyMemoryPatternToAnt(1, m),
    "LoadPatternFromMemory": lambda d, m: d.LoadPatternFromMemory(1, m),
}
OPTIONAL_MODULES = [
    (1.0, 1),
    (2.9, 2),
    (True, 1),
    (False, 0),
    (np.int64(2), 2),
    (np.float32(1.5), 1),
]


@pytest.mark.parametrize(
    "given, plain", OPTIONAL_MODULES, ids=[repr(g) for g, _ in OPTIONAL_MODULES]
)
@pytest.mark.parametrize("name", OPTIONAL_MODULE_CALLS)
def test_an_optional_module_number_takes_any_number_by_its_integer_part(
    make_box, name, given, plain
):
    box = make_box(fw="0.1.0.6", modules={"1": 28000, "2": 28000})
    call = OPTIONAL_MODULE_CALLS[name]
    r = call(box.dev, plain)
    expected = (r.RetCode, r.RetMsg, r.RetData), box.sent()
    assert r.RetCode is RetCode.OK
    box.clear()
    r = call(box.dev, given)
    assert ((r.RetCode, r.RetMsg, r.RetData), box.sent()) == expected


def test_defaults(make_box):
    box = make_box(fw="0.1.0.6", modules={"1": 28000})
    dev = box.dev
    assert dev.getRISPattern().RetData == [[0] * 32] * 32  # module 1
    assert box.sent() == []
    assert dev.getMemoryPatterns().RetData == {"0": "00" * 128}
    assert box.sent() == ["SET_PATTERN_ID_PTR0", "GET_PATTERN_ID_DATA"]
    box.clear()
    assert dev.setMemoryPatterns({"1": "11" * 128}).RetCode is RetCode.OK  # override, no module
    assert box.sent() == ["ERASE_PATTERN_ROM", "SET_PATTERN_ID_PTR1", "SET_PATTERN_ID_DATA#3128"]
    box.clear()
    assert dev._createDefaultModuleInfo()["1"]["freq"] == 28000
    assert dev.clearMemoryPatterns(None).RetCode is dev.clearMemoryPatterns().RetCode
    assert box.sent() == ["ERASE_PATTERN_ROM"] * 2
    # Keywords by their names.
    box.clear()
    r = dev.setMemoryPatterns(pattern_dict={"2": "22" * 128}, override=False, module_number=1)
    assert r.RetCode is RetCode.OK
    assert dev.getMemoryPatterns(indexs=[2], module_number=None).RetData == {"2": "22" * 128}
    assert dev.hexPatternToIntMatrix(module_number=1, hex_pattern="0" * 256) == [[0] * 32] * 32
    assert dev.setFindMe(isEnable=False, module_number=1).RetCode is RetCode.OK
    assert dev.setFastParallelMode(toEnable=True).RetCode is RetCode.OK
    with pytest.raises(TypeError):
        dev.getMemoryPatterns([0], None, 1)  # a surplus argument
    with pytest.raises(TypeError):
        dev.setMemoryPointer()  # a missing one


def test_declared_signatures_in_the_generated_interface():
    sig = {
        name: getattr(RISController, name).__nb_signature__[0][0]
        for name in (
            "setMemoryPatterns", "getMemoryPatterns", "setMemoryPointer", "setFindMe",
            "hexPatternToIntMatrix", "getRISPattern", "setRISPattern", "setRISAngle",
            "_RISController__sendCMDBytes", "setIPMode",
        )
    }  # fmt: skip
    assert sig["setMemoryPatterns"] == (
        "def setMemoryPatterns(self, pattern_dict: dict[str, str], override: bool = True, "
        "module_number: typing.Optional[int] = None) -> quelvor.commonkit.RetType"
    )
    assert "indexs: list = [0]" in sig["getMemoryPatterns"]
    assert "index: int, module_number: typing.Optional[int] = None" in sig["setMemoryPointer"]
    assert "isEnable: bool, module_number: int" in sig["setFindMe"]
    assert "-> list[list[int]]" in sig["hexPatternToIntMatrix"]
    assert "module: typing.Union[int, list] = 1" in sig["getRISPattern"]
    assert "module_pattern: typing.Union[list, dict]" in sig["setRISPattern"]
    # save, mask and gateway declare nothing that a call checks (the method decides); their stub
    # types say what they take: a truth value, texts.
    assert "save: bool = False" in sig["setRISAngle"]
    assert "(self, mask: str)" in RISController.setSubnetMsk.__nb_signature__[0][0]
    assert "(self, gateway: str)" in RISController.setGateway.__nb_signature__[0][0]
    assert "header: str, payload: list = []" in sig["_RISController__sendCMDBytes"]
    assert "ip_mode: typing.Union[quelvor.QRNPublic.IPMode, int]" in sig["setIPMode"]


# ---- the bench variant ---------------------------------------------------------------------


def test_bench_variant(make_box, named_log):
    log = named_log("RISRdtool")
    box = make_box(fw="1.0.0", cls=RISRdtool, dev_type=31, modules={"1": 4700, "2": 4700})
    dev = box.dev
    assert dev._dfu_support is False
    base = make_box(fw="1.0.0").dev
    assert list(dev._cmd_list.keys()) == [k for k in base._cmd_list.keys() if k != "_qLoaderVer"]
    assert "_qLoaderVer" not in dev._cmd_list
    # The built-in 28 GHz record; the box's own records are not asked for.
    assert "GET_FE_INFO" not in received(box.sim.commands, device=box.sim.device)
    assert list(dev._RISController__freq_config) == ["1"]
    assert dev._RISController__freq_config["1"]["driver_size"] == [32, 32]
    assert log.messages()[:1] == ["[RIS-BOX-01] surfacectl init"]
    assert "[RIS-BOX-01] RISRdtool init" in log.messages()
    r = dev.getNetInfo()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_METHOD_NOT_SUPPORT,
        "Not support for getting network info on RD Tool",
    )
    assert log.messages()[-1] == "[RIS-BOX-01] Not support for getting network info on RD Tool"
    one, two = dev.getRISModuleInfo(), dev.getRISModuleInfo()
    assert one.RetCode is RetCode.OK
    assert one.RetData == two.RetData and one.RetData is not two.RetData
    assert list(one.RetData) == ["1"]
    assert one.RetData["1"] == {
        "module_sn": "RIS-8800100-0001",
        "hw_ver": "v0",
        "fpga_ver": "v0.0.0.0",
        "element_spacing": [5400, 5400],
        "antenna_size": [32, 32],
        "edge_gap_size": [49100, 50500, 49760, 49840],
        "freq_mhz": {"central": 28000, "min": 26000, "max": 30000, "step": 100},
    }
    assert box.sent() == []
    # Everything else is the controller's: a pattern to the built-in module.
    assert dev.setRISPattern([[1] * 32] * 32).RetCode is RetCode.OK
    assert box.sent() == ["SET_RIS_CHANNEL1", "SET_PATTERN" + ",".join(["4294967295"] * 32)]


BENCH_OVERRIDES = ["getNetInfo", "getRISModuleInfo"]


@pytest.mark.parametrize("name", BENCH_OVERRIDES)
def test_bench_overrides_are_members_of_its_class(make_box, name):
    """The two overrides are the bench class's own: read from the class and called through it
    with a bench unit, each gives the bench's answer and sends nothing."""
    assert name in vars(RISRdtool)
    assert getattr(RISRdtool, name) is not getattr(RISController, name)
    box = make_box(fw="1.0.0", cls=RISRdtool, dev_type=31)
    box.clear()
    through_class = getattr(RISRdtool, name)(box.dev)
    through_object = getattr(box.dev, name)()
    for r in (through_class, through_object):
        assert (r.RetCode, r.RetMsg) == (
            (RetCode.ERROR_METHOD_NOT_SUPPORT, "Not support for getting network info on RD Tool")
            if name == "getNetInfo"
            else (RetCode.OK, None)
        )
    if name == "getRISModuleInfo":
        assert list(through_class.RetData) == ["1"]
        assert through_class.RetData == through_object.RetData
    assert box.sent() == []


@pytest.mark.parametrize("form", ["positional", "keyword self"])
@pytest.mark.parametrize("name", BENCH_OVERRIDES)
def test_bench_overrides_refuse_a_controller_box(make_box, name, form):
    """A controller box given to the bench's overrides through the bench class is no bench unit:
    refused in the interpreter's words for a method of a class given another class's object,
    nothing sent."""
    box = make_box(fw="1.0.0", modules={"1": 28000})
    box.clear()
    op = getattr(RISRdtool, name)
    with pytest.raises(TypeError) as refused:
        op(box.dev) if form == "positional" else op(self=box.dev)
    assert str(refused.value) == (
        f"descriptor '{name}' for 'RISRdtool' objects doesn't apply to a 'RISController' object"
    )
    assert box.sent() == []
    # The controller's own operation still asks the box.
    assert box.dev.getNetInfo().RetCode is RetCode.OK


def test_a_scripts_subclass_of_the_bench_reaches_its_overrides(make_box):
    """A script's subclass of the bench class is a bench unit: the overrides take it, and its
    super() calls reach them."""

    class Bench(RISRdtool):
        def getNetInfo(self):
            return super().getNetInfo()

    box = make_box(fw="1.0.0", cls=Bench, dev_type=31)
    box.clear()
    assert box.dev.getNetInfo().RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert RISRdtool.getRISModuleInfo(box.dev).RetCode is RetCode.OK
    assert box.sent() == []


def test_a_scripts_subclass_answers_for_the_module_information(make_box):
    class Quiet(RISController):
        def getRISModuleInfo(self):
            info = self._createDefaultModuleInfo(3500)
            self._updateFreqConfig(info)
            return RetType(data=info)

    box = make_box(cls=Quiet)
    assert "GET_FE_INFO" not in received(box.sim.commands, device=box.sim.device)
    assert box.dev._RISController__pattern == {"1": [[0] * 10] * 10}
