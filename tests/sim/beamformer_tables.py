"""Builders of the stored-beam records that the beamformer tests put into beam stores, in the
record layout of the beam-pattern tables (beam_type, beam_config or channel_config)."""


def channel_beam(boards, common=None, db=2.0, deg=45, sw=0, channels=4):
    """A CHANNEL beam: every channel of every board with the same switch, gain and phase."""
    config = {}
    for b in range(1, boards + 1):
        board = {"common_db": common}
        for m in range(1, channels + 1):
            board["channel_%d" % m] = {"sw": sw, "db": db, "deg": deg}
        config["board_%d" % b] = board
    return {"beam_description": "", "beam_type": 1, "channel_config": config}


def steered_beam(db, theta, phi):
    """A BEAM beam: one gain for every channel, steered to (theta, phi)."""
    return {
        "beam_description": "",
        "beam_type": 0,
        "beam_config": {"db": db, "theta": theta, "phi": phi},
    }


def kit_rows(
    name, dev_type, channels, spacing=(5.0, 5.0), steering=(-60, 60), offset_tx=None, offset_rx=None
):
    """The rows of an antenna-kit file AAKIT_<name>.csv."""
    tx = offset_tx if offset_tx is not None else [0] * channels
    rx = offset_rx if offset_rx is not None else [0] * channels
    return [
        ["AAKIT_NAME", name],
        ["DEV_TYPE", str(dev_type)],
        ["TYPE", "0"],
        ["SPACING", *[str(v) for v in spacing]],
        ["STEERING_H", *[str(v) for v in steering]],
        ["STEERING_V", *[str(v) for v in steering]],
        ["OFFSET_TX", *[str(v) for v in tx]],
        ["OFFSET_RX", *[str(v) for v in rx]],
    ]


def write_kit(folder, name, dev_type, channels, **kw):
    path = folder / f"AAKIT_{name}.csv"
    path.write_text("".join(",".join(r) + "\n" for r in kit_rows(name, dev_type, channels, **kw)))
    return path
