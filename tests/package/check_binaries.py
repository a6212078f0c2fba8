#!/usr/bin/env python3
"""check_binaries.py --package DIR --build-bin DIR --objcopy PATH --objdump PATH
       --version X.Y.Z [--compiler PATH] [--readelf PATH] [--debug-tree DIR]

Checks every binary of an unpacked package (the files under its bin/, lib/
and tools/ folders):
- the project's own binaries are stripped (no .debug_info) and name by
  .gnu_debuglink their debug file, <file>.debug, whose CRC-32 the link holds:
  the build's bin/<file>.debug must be that file;
- with --compiler (Windows): a DLL the compiler knows by name is the
  toolchain's runtime and is left as it is; every own binary carries the
  version X.Y.Z.0 in its version resource;
- with --readelf (Linux): every RUNPATH entry is relative to $ORIGIN; with
  --debug-tree, the unpacked debug archive holds
  lib/debug/.build-id/xx/yyyy.debug for the binary's build ID, the file its
  debug link names, carrying the same build ID and the debug sections.

Prints one line per problem and exits 1 when there is any.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zlib


def sections(objdump, path):
    out = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].isdigit():
            names.add(fields[1])
    return names


def debuglink(objcopy, path):
    """The file name and CRC-32 that the .gnu_debuglink section holds."""
    with tempfile.TemporaryDirectory() as scratch:
        dumped = os.path.join(scratch, "link")
        subprocess.run([objcopy, "--dump-section", f".gnu_debuglink={dumped}", path,
                        os.path.join(scratch, "copy")], check=True, capture_output=True)
        data = open(dumped, "rb").read()
    name, _, _ = data.partition(b"\0")
    return name.decode(), int.from_bytes(data[-4:], "little")


def is_runtime(compiler, name):
    if not compiler or not name.lower().endswith(".dll"):
        return False
    found = subprocess.run([compiler, f"-print-file-name={name}"], check=True,
                           capture_output=True, text=True).stdout.strip()
    return os.path.isabs(found) and os.path.exists(found)


def runpaths(readelf, path):
    out = subprocess.run([readelf, "-d", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]").split(":")
    return []


def build_id(readelf, path):
    out = subprocess.run([readelf, "-n", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Build ID:" in line:
            return line.split("Build ID:", 1)[1].strip()
    return None


def check_build_id(args, path, name, where, problems):
    """The debug archive's file for the binary's build ID, where gdb looks."""
    identity = build_id(args.readelf, path)
    if not identity:
        problems.append(f"{where}: no build ID")
        return
    by_id = os.path.join(args.debug_tree, "lib", "debug", ".build-id", identity[:2],
                         identity[2:] + ".debug")
    beside = os.path.join(args.debug_tree, os.path.dirname(where), name + ".debug")
    if not os.path.exists(by_id):
        problems.append(f"{where}: the debug archive has no lib/debug/.build-id/{identity[:2]}/"
                        f"{identity[2:]}.debug")
    elif not os.path.exists(beside) or not os.path.samefile(by_id, beside):
        problems.append(f"{where}: its .build-id file is not {os.path.dirname(where)}/{name}.debug")
    elif build_id(args.readelf, by_id) != identity:
        problems.append(f"{where}: its .build-id file carries another build ID")
    elif not any(s.startswith(".debug_") for s in sections(args.objdump, by_id)):
        problems.append(f"{where}: its .build-id file has no debug sections")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--package", "--build-bin", "--objcopy", "--objdump", "--version"):
        parser.add_argument(option, required=True)
    parser.add_argument("--compiler")
    parser.add_argument("--readelf")
    parser.add_argument("--debug-tree")
    args = parser.parse_args()

    problems = []
    checked = 0
    for folder in ("bin", "lib", "tools"):
        for root, _, files in os.walk(os.path.join(args.package, folder)):
            for name in sorted(files):
                path = os.path.join(root, name)
                where = os.path.relpath(path, args.package)
                if is_runtime(args.compiler, name):
                    continue
                checked += 1
                names = sections(args.objdump, path)
                if any(section.startswith(".debug_") for section in names):
                    problems.append(f"{where}: carries debug sections")
                if ".gnu_debuglink" not in names:
                    problems.append(f"{where}: no .gnu_debuglink")
                else:
                    link, crc = debuglink(args.objcopy, path)
                    debug = os.path.join(args.build_bin, name + ".debug")
                    if link != name + ".debug":
                        problems.append(f"{where}: .gnu_debuglink names {link!r}")
                    elif not os.path.exists(debug):
                        problems.append(f"{where}: no {debug}")
                    elif zlib.crc32(open(debug, "rb").read()) != crc:
                        problems.append(f"{where}: {debug} is not the file its link names (CRC)")
                if args.compiler:
                    text = (args.version + ".0").encode("utf-16-le")
                    if text not in open(path, "rb").read():
                        problems.append(f"{where}: no version {args.version}.0 in its resource")
                if args.readelf:
                    for entry in runpaths(args.readelf, path):
                        if entry and not entry.startswith("$ORIGIN"):
                            problems.append(f"{where}: RUNPATH entry {entry!r} is not under $ORIGIN")
                    if args.debug_tree:
                        check_build_id(args, path, name, where, problems)
    if checked == 0:
        problems.append(f"{args.package}: no binary of the project under bin/ or lib/")
    for problem in problems:
        print(f"check_binaries: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
