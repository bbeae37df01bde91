#!/usr/bin/env python3
"""Reads a Windows program's version resource as Explorer's Details and Task Manager show it:
the fixed file version and the strings of every string table, decoded as UTF-16.

    version_strings.py FILE...        prints each file's strings as JSON
"""

import json
import struct
import sys

RT_VERSION = 16


def _resource_data(data, wanted_type):
    """The bytes of the first resource of the given type (any name, any language)."""
    if data[:2] != b"MZ":
        raise ValueError("not a Windows program (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        return None
    table = optional + optional_size
    resource_offset = None
    sections_by_rva = []
    for i in range(sections):
        at = table + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
            "<IIII", data, at + 8)
        sections_by_rva.append((virtual_address, max(virtual_size, raw_size), raw_pointer))
        if virtual_address <= resource_rva < virtual_address + max(virtual_size, raw_size):
            resource_offset = raw_pointer + resource_rva - virtual_address
    if resource_offset is None:
        raise ValueError("the resource directory is in no section")

    def to_offset(rva):
        for virtual_address, size, raw_pointer in sections_by_rva:
            if virtual_address <= rva < virtual_address + size:
                return raw_pointer + rva - virtual_address
        raise ValueError(f"address {rva:#x} is in no section")

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, resource_offset + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, resource_offset + directory + 16 + 8 * i)
            yield name, target

    for name, target in entries(0):
        if name != wanted_type or not target & 0x80000000:
            continue
        level = target & 0x7FFFFFFF
        while True:
            _, target = next(iter(entries(level)))
            if not target & 0x80000000:
                break
            level = target & 0x7FFFFFFF
        rva, size = struct.unpack_from("<II", data, resource_offset + target)
        offset = to_offset(rva)
        return data[offset:offset + size]
    return None


def _blocks(data, start, end):
    """The child blocks (key, value bytes, children's range) between start and end."""
    at = start
    while at + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        value = data[value_start:value_start + value_size]
        children = ((value_start + value_size + 3) & ~3, at + length)
        yield key, value, is_text, children
        at = (at + length + 3) & ~3


def version_strings(path):
    """{"FileVersion": "a.b.c.d" of the fixed info, "strings": {table: {name: text}}}."""
    with open(path, "rb") as f:
        data = f.read()
    resource = _resource_data(data, RT_VERSION)
    if resource is None:
        return None
    [(key, value, _, children)] = list(_blocks(resource, 0, len(resource)))[:1]
    if key != "VS_VERSION_INFO":
        raise ValueError(f"unexpected version block {key!r}")
    signature, _, high, low = struct.unpack_from("<IIII", value, 0)
    if signature != 0xFEEF04BD:
        raise ValueError("no fixed file information")
    result = {"fixed": f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}",
              "strings": {}}
    for key, _, _, (start, end) in _blocks(resource, *children):
        if key != "StringFileInfo":
            continue
        for table, _, _, (table_start, table_end) in _blocks(resource, start, end):
            strings = {}
            for name, text, is_text, _ in _blocks(resource, table_start, table_end):
                # Lengths in characters include the terminating NUL.
                strings[name] = text.decode("utf-16-le").rstrip("\0")
            result["strings"][table] = strings
    return result


if __name__ == "__main__":
    print(json.dumps({p: version_strings(p) for p in sys.argv[1:]}, ensure_ascii=False,
                     indent=2))
