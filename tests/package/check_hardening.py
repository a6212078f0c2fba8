#!/usr/bin/env python3
"""check_hardening.py elf|pe --objdump PATH [--readelf PATH] [--fortify]
       [--program FILE]... [--library FILE]... [--small-library FILE]...

Checks that the built binaries carry the protections the build gives them:
- every program and --library calls the stack protector's __stack_chk_fail
  (ELF: imports it from the C library; PE: carries it, from the static
  libssp, by its symbol table or that of FILE.debug beside a stripped
  binary); a --small-library (the stand-ins: a few functions, none keeping an
  array on its stack) may have nothing to protect, and is checked for the
  rest only;
- ELF: a GNU_RELRO segment and BIND_NOW (the FLAGS entry or NOW in FLAGS_1);
  a program is position-independent (type DYN with PIE in FLAGS_1); a library
  is not marked STATIC_TLS (initial-exec thread-locals), which would make
  dlopen fail in a process whose spare static TLS others have taken;
- PE: DYNAMIC_BASE and NX_COMPAT among the DLL characteristics, and no
  import of libssp-0.dll, which no host ships;
- with --fortify: some binary calls a checked variant of the C library
  (__memcpy_chk, __snprintf_chk, ...): _FORTIFY_SOURCE reached the compiler.

Prints one line per problem and exits 1 when there is any.
"""
import argparse
import os
import re
import subprocess
import sys

IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100


def output(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def elf_symbols(readelf, path):
    """The names of the dynamic symbols, defined or imported."""
    names = set()
    for line in output([readelf, "--dyn-syms", "-W", path]).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":"):
            names.add(fields[7].split("@")[0])
    return names


def check_elf(readelf, path, program, canary):
    problems = []
    dynamic = output([readelf, "-d", "-W", path])
    flags = " ".join(line for line in dynamic.splitlines()
                     if "(FLAGS)" in line or "(FLAGS_1)" in line)
    if not re.search(r"\bBIND_NOW\b", flags) and not re.search(r"\bNOW\b", flags):
        problems.append("no BIND_NOW (linked without -z now)")
    if not re.search(r"^\s*GNU_RELRO\b", output([readelf, "-l", "-W", path]), re.M):
        problems.append("no GNU_RELRO segment (linked without -z relro)")
    if not program and re.search(r"\bSTATIC_TLS\b", flags):
        problems.append("marked STATIC_TLS: dlopen fails once the process's spare static TLS "
                        "is taken (an initial-exec thread-local)")
    if program:
        kind = re.search(r"^\s*Type:\s*(\S+)", output([readelf, "-h", path]), re.M)
        if not kind or kind.group(1) != "DYN" or not re.search(r"\bPIE\b", flags):
            problems.append("not a position-independent executable")
    symbols = elf_symbols(readelf, path)
    if canary and "__stack_chk_fail" not in symbols:
        problems.append("does not call __stack_chk_fail (built without -fstack-protector-strong)")
    return problems, symbols


def pe_symbols(objdump, path):
    """The symbol names of the binary and of its debug file beside it, if any:
    a stripped DLL keeps only some of its symbols."""
    names = set()
    for candidate in (path, path + ".debug"):
        if os.path.exists(candidate):
            for line in output([objdump, "-t", candidate]).splitlines():
                if "(scl" in line:
                    names.add(line.split()[-1].lstrip("_"))
    return names


def check_pe(objdump, path, canary):
    problems = []
    headers = output([objdump, "-p", path])
    found = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", headers, re.M)
    characteristics = int(found.group(1), 16) if found else 0
    for bit, name in ((IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"),
                      (IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT")):
        if not characteristics & bit:
            problems.append(f"no {name} in the DLL characteristics ({characteristics:#06x})")
    imports = {name.strip().lower() for name in re.findall(r"DLL Name: (.+)", headers)}
    if "libssp-0.dll" in imports:
        problems.append("imports libssp-0.dll: the stack protector's runtime is not linked in")
    symbols = pe_symbols(objdump, path)
    if canary and "stack_chk_fail" not in symbols:
        problems.append("carries no __stack_chk_fail (built without -fstack-protector-strong)")
    return problems, symbols


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("format", choices=("elf", "pe"))
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--readelf")
    parser.add_argument("--fortify", action="store_true")
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--library", action="append", default=[])
    parser.add_argument("--small-library", action="append", default=[])
    args = parser.parse_args()
    if args.format == "elf" and not args.readelf:
        parser.error("elf needs --readelf")

    problems = []
    checked = ([(path, True, True) for path in args.program]
               + [(path, False, True) for path in args.library]
               + [(path, False, False) for path in args.small_library])
    if not checked:
        problems.append("no binary to check")
    fortified = []
    for path, program, canary in checked:
        where = os.path.basename(path)
        if args.format == "elf":
            found, symbols = check_elf(args.readelf, path, program, canary)
        else:
            found, symbols = check_pe(args.objdump, path, canary)
        problems += [f"{where}: {problem}" for problem in found]
        fortified += [name for name in symbols if re.fullmatch(r"_*[a-z0-9_]+_chk", name)
                      and "stack_chk" not in name]
    if args.fortify and checked and not fortified:
        problems.append("no binary calls a checked C library function (built without _FORTIFY_SOURCE)")
    for problem in problems:
        print(f"check_hardening: {problem}")
    if not problems:
        print(f"check_hardening: {len(checked)} binaries hardened"
              + (f"; checked calls: {', '.join(sorted(set(fortified)))}" if args.fortify else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
