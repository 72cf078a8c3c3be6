#!/usr/bin/env python3
"""Writes a deterministic folder tree for the file-tool comparisons (zip_find_compare.sh).

  gen_file_tree.py zip DIR [MB] [SEED]   about 5,000 files / MB megabytes (default 200) of mixed
                                         content: source code, prose, JSON, CSV and logs that
                                         compress 3-6x, photos and archives that do not compress
                                         at all, databases and object files in between, a few
                                         large files, all in nested project-like folders
  gen_file_tree.py find DIR [SEED]       exactly 50,000 entries (folders and empty files) below
                                         DIR; 40 of them have "needle" in their name in mixed
                                         letter case, none are in folders find_files skips

The same arguments give the same bytes under the same Python version."""
import os
import random
import sys

from bench_words import COMMON_WORDS

WORDS = COMMON_WORDS + "report budget invoice meeting customer project release draft final review".split()
IDENTS = ("value count index buffer result config request response handler manager state node "
          "item list map key name path size offset length error status token user session cache "
          "entry record parser writer reader stream file data total limit timeout retry").split()
TYPES = "int size_t bool double std::string auto char* uint32_t".split()


def ident(rng):
    parts = rng.sample(IDENTS, rng.randint(1, 3))
    return "_".join(parts) if rng.random() < 0.5 else parts[0] + "".join(p.title() for p in parts[1:])


def prose_line(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 16))]
    words[0] = words[0].title()
    return " ".join(words) + rng.choice([".", ".", ",", ";", ":"])


def code_line(rng):
    indent = " " * (4 * rng.randint(0, 3))
    kind = rng.random()
    if kind < 0.25:
        return f"{indent}{rng.choice(TYPES)} {ident(rng)} = {ident(rng)}({ident(rng)}, {rng.randint(0, 4096)});"
    if kind < 0.45:
        return f"{indent}if ({ident(rng)} {rng.choice(['==', '!=', '<', '>='])} {ident(rng)}) {{"
    if kind < 0.6:
        return f"{indent}// {prose_line(rng)}"
    if kind < 0.75:
        return f"{indent}return {ident(rng)}.{ident(rng)}();"
    if kind < 0.85:
        return f"{indent}}}"
    return f"{indent}{ident(rng)}->{ident(rng)}({rng.randint(0, 99)}, \"{rng.choice(WORDS)}\");"


def json_line(rng):
    return (f'  {{"id": {rng.randint(1, 10**6)}, "{ident(rng)}": "{rng.choice(WORDS)} {rng.choice(WORDS)}", '
            f'"{ident(rng)}": {rng.random() * 1000:.3f}, "ok": {rng.choice(["true", "false"])}}},')


def csv_line(rng):
    return (f"{rng.randint(2015, 2024)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d},"
            f"{rng.choice(WORDS)},{rng.randint(0, 99999)},{rng.random() * 1e4:.2f},{rng.choice(IDENTS)}")


def log_line(rng):
    return (f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}T{rng.randint(0, 23):02d}:"
            f"{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}.{rng.randint(0, 999):03d}Z "
            f"{rng.choice(['INFO', 'INFO', 'DEBUG', 'WARN', 'ERROR'])} [{ident(rng)}] "
            f"{prose_line(rng)} {ident(rng)}={rng.randint(0, 10**5)}")


# Text kinds: (extensions, line maker). Each kind gets a pool of distinct lines; files are lines
# drawn from the pool, so text compresses like real text without costing a Python loop per line.
TEXT_KINDS = [
    ((".cpp", ".hpp", ".py", ".js", ".rs", ".java"), code_line),
    ((".md", ".txt", ".html"), prose_line),
    ((".json",), json_line),
    ((".csv",), csv_line),
    ((".log",), log_line),
]
TEXT_WEIGHTS = (40, 25, 15, 10, 10)  # by count: mostly source and prose
RANDOM_EXTS = (".jpg", ".png", ".mp3", ".zip", ".gz", ".webp")
MIXED_EXTS = (".db", ".o", ".bin", ".sqlite", ".class", ".dat")


def text_bytes(rng, pool, size):
    avg = sum(len(s) for s in pool[:200]) / 200 + 1
    lines = rng.choices(pool, k=max(1, int(size / avg)))
    return ("\n".join(lines) + "\n").encode()[:size]


def mixed_bytes(rng, size):
    # Skewed bytes (most are small values) with runs of zeros: compresses about 2x, like
    # object files and databases.
    table = bytes(min(255, int((i / 255.0) ** 4 * 255)) for i in range(256))
    raw = rng.randbytes(size).translate(table)
    out = bytearray(raw)
    for _ in range(size // 4096):
        at = rng.randrange(0, size)
        out[at:at + 512] = bytes(min(512, size - at))
    return bytes(out)


def folders(rng, root, count):
    tops = ["projects", "photos", "documents", "music", "downloads", "backups", "work"]
    subs = ["src", "include", "tests", "docs", "assets", "build", "lib", "2021", "2022", "2023",
            "drafts", "final", "old", "shared", "misc", "data", "vendor", "scripts"]
    dirs = [root]
    for t in tops:
        dirs.append(os.path.join(root, t))
    while len(dirs) < count:
        parent = rng.choice(dirs[1:])
        if parent.count(os.sep) - root.count(os.sep) >= 7:
            continue
        name = rng.choice(subs) if rng.random() < 0.6 else f"{rng.choice(IDENTS)}_{rng.randint(1, 999)}"
        d = os.path.join(parent, name)
        if d not in dirs:
            dirs.append(d)
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    return dirs


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def gen_zip(root, megabytes, seed):
    rng = random.Random(seed)
    pools = [[maker(rng) for _ in range(20000)] for _, maker in TEXT_KINDS]
    dirs = folders(rng, root, 420)
    target = megabytes * 1_000_000
    files = 5000
    # Large files first: two logs, a CSV export, a video, a disk image and a database.
    large = [(".log", 0.07), (".log", 0.05), (".csv", 0.05), (".mp4", 0.08), (".img", 0.04), (".sqlite", 0.04)]
    budget = target
    names = set()

    def fresh(d, stem, ext):
        n = 0
        while True:
            p = os.path.join(d, f"{stem}{'_' + str(n) if n else ''}{ext}")
            if p not in names:
                names.add(p)
                return p
            n += 1

    for i, (ext, share) in enumerate(large):
        size = int(target * share)
        budget -= size
        path = fresh(rng.choice(dirs), f"large_{i}", ext)
        if ext in (".log", ".csv"):
            kind = 4 if ext == ".log" else 3
            write(path, text_bytes(rng, pools[kind], size))
        elif ext == ".mp4":
            write(path, rng.randbytes(size))
        else:
            write(path, mixed_bytes(rng, size))

    # The rest: 70% text, 15% incompressible, 15% in between by count; sizes log-normal, then
    # scaled so that the total meets the target.
    rest = files - len(large)
    plan = []
    for _ in range(rest):
        r = rng.random()
        if r < 0.70:
            kind = rng.choices(range(len(TEXT_KINDS)), weights=TEXT_WEIGHTS)[0]
            plan.append(("text", kind, rng.lognormvariate(8.8, 1.1)))
        elif r < 0.85:
            plan.append(("random", None, rng.lognormvariate(10.4, 1.0)))
        else:
            plan.append(("mixed", None, rng.lognormvariate(9.6, 1.0)))
    scale = budget / sum(p[2] for p in plan)
    for kind, sub, weight in plan:
        size = max(0, int(weight * scale))
        if rng.random() < 0.01:
            size = 0  # a few empty files, as real trees have
        d = rng.choice(dirs)
        stem = f"{rng.choice(WORDS)}_{rng.choice(IDENTS)}"
        if kind == "text":
            exts, _ = TEXT_KINDS[sub]
            write(fresh(d, stem, rng.choice(exts)), text_bytes(rng, pools[sub], size))
        elif kind == "random":
            write(fresh(d, stem, rng.choice(RANDOM_EXTS)), rng.randbytes(size))
        else:
            write(fresh(d, stem, rng.choice(MIXED_EXTS)), mixed_bytes(rng, size))


def gen_find(root, seed):
    rng = random.Random(seed)
    total = 50000
    ndirs = 3000
    dirs = folders(rng, root, ndirs + 1)[1:]  # the root itself is not an entry
    entries = len(dirs)
    exts = [e for exts, _ in TEXT_KINDS for e in exts] + list(RANDOM_EXTS) + list(MIXED_EXTS)
    needles = 40
    files = total - entries
    picks = set(rng.sample(range(files), needles))
    names = set()
    for i in range(files):
        d = rng.choice(dirs)
        if i in picks:
            stem = f"{rng.choice(WORDS)}_{rng.choice(['needle', 'Needle', 'NEEDLE', 'neeDLE'])}_{i}"
        elif rng.random() < 0.03:
            stem = f"{rng.choice(['café', 'résumé', 'über', 'straße'])}_{rng.choice(IDENTS)}_{i}"
        else:
            stem = f"{rng.choice(WORDS)}_{rng.choice(IDENTS)}_{i}"
        p = os.path.join(d, stem + rng.choice(exts))
        names.add(p)
        open(p, "wb").close()
    assert len(names) == files


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("zip", "find"):
        sys.exit(__doc__)
    mode, root = sys.argv[1], sys.argv[2]
    os.makedirs(root, exist_ok=True)
    if mode == "zip":
        megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 200
        seed = int(sys.argv[4]) if len(sys.argv) > 4 else 11
        gen_zip(root, megabytes, seed)
    else:
        seed = int(sys.argv[3]) if len(sys.argv) > 3 else 13
        gen_find(root, seed)


if __name__ == "__main__":
    main()
