#!/usr/bin/env python3
"""Scores the extension's text recognition on the offer-screen fixtures and on the sample
recording, beside the plain Tesseract command line on the same lower halves.

usage: bench/score_recognition.py [--build DIR] [--no-cli] [--no-recording] [--no-fixtures]
                                  [--fixtures DIR] [--only PREFIX] [--show]
Per fixture (DIR/screens.tsv, by default platform/vision/testdata/screens): the decision of the
blanked text, the address strings left after blanking, the yen amounts and the key words read as
written, the blanked strings present, the Latin letters read that the screen does not show, and
the character error rate (edit distance over the screen's characters, white space left out).
Per class: the sums.
On the sample recording (every frame's lower half): the yen amounts, postal marks and words of
examples/recordings/offers.txt read as written. Needs ffmpeg, ImageMagick and, for the
command line, tesseract-ocr.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "platform/vision/testdata/screens")
RECORDING = os.path.join(ROOT, "examples/recordings/offers.mp4")
TEXTS = os.path.join(ROOT, "examples/recordings/offers.txt")
FRAMES_PER_SCREEN = 6  # 3 s at 2 fps


def probe(build, lines):
    run = subprocess.run([os.path.join(build, "bench/recognition_probe")], input="\n".join(lines),
                         capture_output=True, text=True, check=True)
    return [json.loads(line) for line in run.stdout.splitlines()]


def to_raw(png, raw):
    size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True,
                          check=True).stdout.split()
    subprocess.run(["convert", png, "-depth", "8", "rgba:" + raw], check=True)
    return f"{raw} {size[0]} {size[1]}"


def cli(png, out):
    # One thread, as the extension reads: Tesseract's OpenMP threads spin on a busy machine.
    text = subprocess.run(["tesseract", png, "-", "-l", "jpn+eng"], capture_output=True,
                          text=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return "text " + out


def distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def squeeze(text):
    return re.sub(r"\s+", "", text)


def split(field):
    return [item for item in field.split(" | ") if item] if field else []


YEN_AMOUNT = re.compile(r"¥\s*[0-9,]+|[0-9,]+\s*円")


def amounts(text):
    return [re.sub(r"\s", "", a) for a in YEN_AMOUNT.findall(text)]


def score(fixture, result):
    text, blanked = result["text"], result["blanked"]
    read = amounts(text)
    reference = fixture["text"].replace(" | ", "\n")
    latin = max(0, len(re.findall(r"[A-Za-z]", text)) - len(re.findall(r"[A-Za-z]", reference)))
    return {
        "right": result["decision"] == fixture["decision"],
        "leaks": sum(squeeze(a) in squeeze(blanked) for a in fixture["addresses"]),
        "amounts": sum(a in read for a in amounts(fixture["text"].replace(" | ", "\n"))),
        "keys": sum(k in text for k in fixture["keys"]),
        "blanked": sum(b in blanked for b in fixture["blanked"]),
        "latin": latin,
        "errors": distance(squeeze(reference), squeeze(text)),
        "chars": len(squeeze(reference)),
    }


def fixtures_table(build, directory, use_cli, only, show):
    fixtures = []
    with open(os.path.join(directory, "screens.tsv"), encoding="utf-8") as f:
        for line in f:
            name, klass, width, decision, keys, addresses, blanked, text = \
                line.rstrip("\n").split("\t")
            if only and not name.startswith(only):
                continue
            fixtures.append({"name": name, "class": klass, "decision": decision,
                             "keys": split(keys), "addresses": split(addresses),
                             "blanked": split(blanked), "text": text,
                             "amounts": len(amounts(text.replace(" | ", "\n")))})
    with tempfile.TemporaryDirectory() as tmp:
        pngs = [os.path.join(directory, f["name"] + ".png") for f in fixtures]
        raws = [to_raw(p, os.path.join(tmp, f"{i}.rgba")) for i, p in enumerate(pngs)]
        ours = probe(build, raws)
        theirs = probe(build, [cli(p, os.path.join(tmp, f"{i}.txt")) for i, p in
                               enumerate(pngs)]) if use_cli else None
    columns = ["right", "leaks", "amounts", "keys", "blanked", "latin", "errors", "chars"]
    classes = {}
    for i, fixture in enumerate(fixtures):
        mine = score(fixture, ours[i])
        cmd = score(fixture, theirs[i]) if theirs else None
        totals = classes.setdefault(fixture["class"], {"n": 0, "keys": 0, "addresses": 0,
                                                       "blanked": 0, "amounts": 0, "layer": {},
                                                       "cli": {}})
        totals["n"] += 1
        totals["amounts"] += fixture["amounts"]
        totals["keys"] += len(fixture["keys"])
        totals["addresses"] += len(fixture["addresses"])
        totals["blanked"] += len(fixture["blanked"])
        for who, s in (("layer", mine), ("cli", cmd)):
            if s:
                for c in columns:
                    totals[who][c] = totals[who].get(c, 0) + s[c]
        if show:
            print(f"== {fixture['name']}: {mine} ({ours[i]['seconds']:.3f} s)")
            print("   layer: " + ours[i]["text"].replace("\n", " / "))
            if theirs:
                print(f"   cli {cmd}: " + theirs[i]["text"].replace("\n", " / "))
    print(f"{'class':10} {'n':>3} | {'who':5} {'right':>5} {'leaks':>5} {'amounts':>7} "
          f"{'keys':>9} {'blanked':>7} {'latin':>5} {'CER':>6}")
    everything = {"n": 0, "amounts": 0, "layer": {}, "cli": {}}
    for klass, t in classes.items():
        for who in ("layer", "cli"):
            s = t[who]
            if not s:
                continue
            print(f"{klass:10} {t['n']:>3} | {who:5} {s['right']:>2}/{t['n']:<2} "
                  f"{s['leaks']:>2}/{t['addresses']:<2} {s['amounts']:>3}/{t['amounts']:<3} "
                  f"{s['keys']:>4}/{t['keys']:<4} "
                  f"{s['blanked']:>3}/{t['blanked']:<3} {s['latin']:>5} "
                  f"{100.0 * s['errors'] / s['chars']:>5.1f}%")
    for t in classes.values():
        everything["n"] += t["n"]
        everything["amounts"] += t["amounts"]
        for who in ("layer", "cli"):
            for c in ("right", "amounts"):
                everything[who][c] = everything[who].get(c, 0) + t[who].get(c, 0)
    for who in ("layer", "cli"):
        if classes and next(iter(classes.values()))[who]:
            print(f"all {who}: decided right {everything[who]['right']}/{everything['n']}, "
                  f"amounts read exactly {everything[who]['amounts']}/{everything['amounts']}")
    seconds = [r["seconds"] for r in ours]
    print(f"recognition: mean {sum(seconds) / len(seconds):.3f} s, max {max(seconds):.3f} s "
          f"over {len(seconds)} fixtures")


def recording_table(build):
    screens = []
    with open(TEXTS, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("## "):
                screens.append([])
            elif line and not line.startswith("#") and screens:
                screens[-1] += line.split(" ")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", RECORDING, "-vf",
                        "crop=iw:ih-trunc(ih/2):0:trunc(ih/2)", "-pix_fmt", "rgba", "-c:v",
                        "rawvideo", "-f", "image2", os.path.join(tmp, "%03d.rgba")], check=True)
        frames = sorted(f for f in os.listdir(tmp) if f.endswith(".rgba"))
        ours = probe(build, [f"{os.path.join(tmp, f)} 1170 1266" for f in frames])
    found = {"yen": [0, 0], "postal": [0, 0], "words": [0, 0]}
    missed = []
    for i, result in enumerate(ours):
        for word in screens[min(i // FRAMES_PER_SCREEN, len(screens) - 1)]:
            hit = word in result["text"]
            kinds = ["words"] + (["yen"] if ("¥" in word or "円" in word) else []) + \
                (["postal"] if word.startswith("〒") else [])
            for kind in kinds:
                found[kind][0] += hit
                found[kind][1] += 1
            if not hit:
                missed.append(f"frame {i}: {word!r} in {result['text']!r}")
    seconds = [r["seconds"] for r in ours]
    print(f"recording: {len(ours)} frames; yen amounts {found['yen'][0]}/{found['yen'][1]}, "
          f"postal marks {found['postal'][0]}/{found['postal'][1]}, "
          f"words {found['words'][0]}/{found['words'][1]}; "
          f"recognition mean {sum(seconds) / len(seconds):.3f} s")
    for line in missed:
        print("  missed " + line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--no-cli", action="store_true")
    parser.add_argument("--no-recording", action="store_true")
    parser.add_argument("--no-fixtures", action="store_true")
    parser.add_argument("--fixtures", default=FIXTURES)
    parser.add_argument("--only", default="")
    parser.add_argument("--show", action="store_true")
    args = parser.parse_args()
    if not args.no_fixtures:
        fixtures_table(args.build, args.fixtures, not args.no_cli, args.only, args.show)
    if not args.no_recording and not args.only:
        recording_table(args.build)


if __name__ == "__main__":
    sys.exit(main())
