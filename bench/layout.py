"""Prints how HDF4 files lay out their data descriptors and linked blocks,
read straight from the bytes: the descriptor blocks (how many, how long,
where they lie in the file), the descriptors in use, and the linked-block
elements with their blocks. Shows whether a benchmark day has the layout
the library gives a file it creates with its defaults.

    layout.py FILE...        one line per file
    layout.py --json FILE... one JSON object per file
"""
import json
import os
import struct
import sys

MAGIC = b"\x0e\x03\x13\x01"
DFTAG_NULL = 1
DFTAG_LINKED = 20
SPECIAL_BIT = 0x4000
SPECIAL_LINKED = 1


def layout(path):
    """The layout of one file as a dict; "error" says why when it is no HDF4 file."""
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    if data[:4] != MAGIC:
        return {"file": path, "error": "no HDF4 file"}
    blocks = []  # (offset, length)
    descriptors = []  # (tag, ref, offset, length)
    offset = 4
    while offset and offset + 6 <= size and len(blocks) <= size // 6:
        count, following = struct.unpack_from(">hi", data, offset)
        blocks.append((offset, count))
        for i in range(max(count, 0)):
            at = offset + 6 + 12 * i
            if at + 12 > size:
                break
            descriptors.append(struct.unpack_from(">HHii", data, at))
        offset = following
    used = [d for d in descriptors if d[0] != DFTAG_NULL]

    # A linked-block element's header: special code, length, block length,
    # blocks per link table, the first link table's reference. Each link
    # table names the next table, then its blocks' references.
    by_ref = {d[1]: d for d in used if d[0] == DFTAG_LINKED}
    elements = []
    for tag, _, at, length in used:
        if not tag & SPECIAL_BIT or length < 16 or at + 16 > size:
            continue
        code, total, block_length, per_table, link_ref = struct.unpack_from(">hiiiH", data, at)
        if code != SPECIAL_LINKED:
            continue
        tables = data_blocks = 0
        seen = set()
        while link_ref in by_ref and link_ref not in seen:
            seen.add(link_ref)
            tables += 1
            _, _, table_at, _ = by_ref[link_ref]
            refs = struct.unpack_from(f">{per_table + 1}H", data, table_at)
            data_blocks += sum(1 for r in refs[1:] if r)
            link_ref = refs[0]
        elements.append({"bytes": total, "block_length": block_length, "tables": tables,
                         "blocks": data_blocks})
    return {
        "file": path,
        "size": size,
        "descriptor_blocks": len(blocks),
        "block_lengths": sorted(set(n for _, n in blocks)),
        "first_block_at": blocks[0][0] if blocks else 0,
        "last_block_at": blocks[-1][0] if blocks else 0,
        "block_offsets": [o for o, _ in blocks],
        "descriptors": len(used),
        "descriptor_slots": len(descriptors),
        "linked_elements": len(elements),
        "linked_bytes": sum(e["bytes"] for e in elements),
        "linked_blocks": sum(e["blocks"] for e in elements),
        "link_tables": sum(e["tables"] for e in elements),
        "largest_linked_element_blocks": max((e["blocks"] for e in elements), default=0),
    }


def summary(info):
    if "error" in info:
        return f"{os.path.basename(info['file'])}: {info['error']}"
    spread = (f"{info['first_block_at']} to {info['last_block_at']} "
              f"({info['last_block_at'] / info['size'] * 100:.0f}% of the file)")
    return (f"{os.path.basename(info['file'])}: {info['size']} bytes, "
            f"{info['descriptor_blocks']} descriptor blocks of "
            f"{'/'.join(str(n) for n in info['block_lengths'])} at {spread}, "
            f"{info['descriptors']} descriptors in use, {info['linked_elements']} linked "
            f"elements in {info['linked_blocks']} blocks and {info['link_tables']} link tables")


def main(argv):
    as_json = argv[:1] == ["--json"]
    for path in argv[1:] if as_json else argv:
        info = layout(path)
        if as_json:
            info.pop("block_offsets", None)
            print(json.dumps(info))
        else:
            print(summary(info))


if __name__ == "__main__":
    main(sys.argv[1:])
