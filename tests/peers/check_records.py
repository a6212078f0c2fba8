#!/usr/bin/env python3
"""check_records.py OUTPUT EVENTS APP_NAME MSGID VERSION TRANSPORT...
check_records.py --guide OUTPUT EVENTS APP_NAME

Checks what a syslog collector wrote (one JSON object per received message)
against the events that skribzuka-replay delivered, once per TRANSPORT (udp,
tcp): every event arrives exactly once with the severity, facility, APP-NAME,
MSGID, structured data and message that the module and the client give it,
and the records of each transport carry sequence ids 1..N without a gap.
With --guide, OUTPUT is what the collector guide's own configuration wrote
(one JSON object per record, the fields it takes out of the structured
data): every event arrives once, whichever transport the default choice gave
it, with its severity, APP-NAME, tag, location, message and a sequence id of
1..N.  Prints one line per problem; exits 1 if there is any."""
import json
import re
import socket
import sys

WHITESPACE = " \t\n\v\f\r"


def severity(level):
    for floor, value in ((50000, 0), (40000, 3), (25000, 4), (20000, 5)):
        if level >= floor:
            return value
    return 7


def split_words(text, service, logger):
    """tag, location, message of an event without a file name (narrow form)."""
    end = len(text)
    while end > 0 and text[end - 1] in WHITESPACE:
        end -= 1
    if end == 0:
        return None
    start = end
    while start > 0 and text[start - 1] not in WHITESPACE:
        start -= 1
    last = text[start:end]
    end2 = start
    while end2 > 0 and text[end2 - 1] in WHITESPACE:
        end2 -= 1
    if end2 == 0:
        return f"{service}:{logger}", text[:32], text
    start2 = end2
    while start2 > 0 and text[start2 - 1] not in WHITESPACE:
        start2 -= 1
    if start2 == 0 or text[:start2].strip(WHITESPACE) == "":
        return f"{service}:{logger}", last, text[:start]
    return text[start2:end2], last, text[:start2]


def expected_records(events_path):
    records = []
    for line in open(events_path, encoding="utf-8"):
        if not line.strip():
            continue
        e = json.loads(line)
        if e["level"] == 60000:
            continue
        if e.get("file") is None:
            tag, location, message = split_words(e["message"], e.get("service", ""), e.get("logger", ""))
        else:
            tag = f'{e.get("service", "")}:{e.get("logger", "")}'
            location = f'{e["file"]}:{e.get("line", 0)}'
            message = e["message"]
        records.append({"severity": severity(e["level"]), "tag": tag[:255],
                        "location": location[:255], "msg": message})
    return records


SD_ELEMENT = re.compile(r'\[([^ \]]+)((?: [^=]+="(?:[^"\\]|\\.)*")*)\]')
SD_PARAM = re.compile(r' ([^=]+)="((?:[^"\\]|\\.)*)"')


def parse_sd(text):
    elements = {}
    for m in SD_ELEMENT.finditer(text or ""):
        params = {}
        for p in SD_PARAM.finditer(m.group(2)):
            params[p.group(1)] = re.sub(r'\\(["\\\]])', r"\1", p.group(2))
        elements[m.group(1)] = params
    return elements


def check_guide(output, events, app_name):
    expected = expected_records(events)
    # The record's HOSTNAME is this machine's name, which the collector must
    # keep rather than put the sender's address in its place.
    host = socket.gethostname()
    received = [json.loads(line) for line in open(output, encoding="utf-8") if line.strip()]
    problems = []
    seen = [0] * len(expected)
    sequence = []
    for r in received:
        # rsyslog writes the names of a list template's JSON fields in lower case.
        seq = str(r.get("sequenceId", r.get("sequenceid", "")))
        if seq.isdigit():
            sequence.append(int(seq))
        msg = r.get("msg", "")
        if msg.startswith("\ufeff"):
            msg = msg[1:]
        matches = [i for i, e in enumerate(expected)
                   if e["msg"] == msg and e["tag"] == r.get("tag") and e["location"] == r.get("location")]
        if not matches:
            problems.append(f"guide: unexpected record: {json.dumps(r, ensure_ascii=False)[:300]}")
            continue
        i = matches[0]
        seen[i] += 1
        for field, want in (("severity", str(expected[i]["severity"])), ("app", app_name),
                            ("host", host)):
            if str(r.get(field)) != want:
                problems.append(f"guide: record {i + 1}: {field} is {r.get(field)!r}, not {want!r}")
    for i, count in enumerate(seen):
        if count != 1:
            problems.append(f"guide: record {i + 1} ({expected[i]['msg'][:40]!r}) arrived {count} times")
    if sorted(sequence) != list(range(1, len(expected) + 1)):
        problems.append(f"guide: sequence ids {sorted(sequence)} are not 1..{len(expected)}")
    for p in problems:
        print(p)
    if not problems:
        print(f"{len(received)} records of the guide's configuration checked")
    return 1 if problems else 0


def main():
    if sys.argv[1:2] == ["--guide"]:
        return check_guide(*sys.argv[2:])
    output, events, app_name, msgid, version, *transports = sys.argv[1:]
    expected = expected_records(events)
    received = [json.loads(line) for line in open(output, encoding="utf-8") if line.strip()]
    problems = []
    for transport in transports:
        got = [r for r in received if r.get("input") == transport]
        seen = [0] * len(expected)
        sequence = []
        for r in got:
            sd = parse_sd(r.get("sd"))
            zuka = sd.get("zuka@32473", {})
            meta = sd.get("meta", {})
            if meta.get("sequenceId", "").isdigit():
                sequence.append(int(meta["sequenceId"]))
            msg = r.get("msg", "")
            if msg.startswith("\ufeff"):
                msg = msg[1:]
            matches = [i for i, e in enumerate(expected)
                       if e["msg"] == msg and e["tag"] == zuka.get("tag") and e["location"] == zuka.get("location")]
            if not matches:
                problems.append(f"{transport}: unexpected record: {json.dumps(r, ensure_ascii=False)[:300]}")
                continue
            i = matches[0]
            seen[i] += 1
            e = expected[i]
            checks = [("severity", str(e["severity"])), ("facility", "1"), ("version", "1"),
                      ("appname", app_name),
                      ("msgid", msgid)]
            for field, want in checks:
                if str(r.get(field)) != want:
                    problems.append(f"{transport}: record {i + 1}: {field} is {r.get(field)!r}, not {want!r}")
            if zuka.get("version") != version:
                problems.append(f"{transport}: record {i + 1}: version is {zuka.get('version')!r}")
            if not str(r.get("procid", "")).isdigit():
                problems.append(f"{transport}: record {i + 1}: procid {r.get('procid')!r} is not a number")
        for i, count in enumerate(seen):
            if count != 1:
                problems.append(f"{transport}: record {i + 1} ({expected[i]['msg'][:40]!r}) arrived {count} times")
        if sorted(sequence) != list(range(1, len(got) + 1)):
            problems.append(f"{transport}: sequence ids {sorted(sequence)} are not 1..{len(got)}")
    for p in problems:
        print(p)
    if not problems:
        print(f"{len(received)} records checked: {', '.join(transports)}, {len(expected)} each")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
