#!/usr/bin/python3
"""Pillow's side of screen_encode_compare.sh, and the picture both sides look at.

  screen_encode_pillow.py picture OUT.png
      writes a deterministic desktop-like 1920x1080 picture (wallpaper gradient, three
      windows full of small text) to be shown on the X screen.
  screen_encode_pillow.py bench --display :N [--runs 30] [--pixels FILE.png] [--expect FILE.png]
                                [--json OUT]
      does what see_screen's first step does, with Pillow: capture the screen
      (PIL.ImageGrab.grab(xdisplay=...)), resize to fit 1024 with the triangle filter
      (Image.BILINEAR: its support grows with the reduction, as our filter's does) and
      encode a baseline 4:2:0 JPEG at quality 60. Each phase is timed apart and all three
      together, each run on its own; prints best and median in milliseconds. When the grab
      does not work, the pixels come from --pixels instead and the output says so.
"""
import argparse
import io
import json
import random
import statistics
import sys
import time

from PIL import Image, ImageChops, ImageDraw, ImageFont, ImageGrab

STEP_SIDE = 1024
STEP_QUALITY = 60
BILINEAR = getattr(Image, "Resampling", Image).BILINEAR
WORDS = ("the quick brown fox jumps over lazy dog screen vision agent window file edit view "
         "help open save close print search tools").split()


def make_picture(path, width=1920, height=1080):
    rnd = random.Random(1234)
    ramp = Image.linear_gradient("L").resize((width, height))
    img = Image.merge("RGB", (ramp, ramp.transpose(Image.FLIP_LEFT_RIGHT),
                              Image.new("L", (width, height), 150)))
    draw = ImageDraw.Draw(img)
    font = ImageFont.load_default()
    for x0, y0, x1, y1 in [(80, 60, 1100, 760), (900, 300, 1840, 1000), (200, 800, 760, 1050)]:
        draw.rectangle((x0, y0, x1, y1), fill=(245, 245, 245), outline=(60, 60, 60))
        draw.rectangle((x0, y0, x1, y0 + 28), fill=(40, 90, 160))
        draw.text((x0 + 10, y0 + 8), "Window %d" % x0, fill=(255, 255, 255), font=font)
        y = y0 + 40
        while y < y1 - 14:
            x = x0 + 12
            while True:
                word = rnd.choice(WORDS)
                if x + len(word) * 6 > x1 - 10:
                    break
                draw.text((x, y), word, fill=(20, 20, 20), font=font)
                x += len(word) * 6 + 6
            y += 20
    img.save(path)


def fit_within(w, h, side):
    if side >= max(w, h):
        return w, h
    s = min(side / w, side / h)
    return max(1, round(w * s)), max(1, round(h * s))


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return out, (time.perf_counter() - t) * 1000.0


def bench(args):
    source = "screen (PIL.ImageGrab.grab(xdisplay=%r))" % args.display
    grab = lambda: ImageGrab.grab(xdisplay=args.display)
    try:
        first = grab()
    except Exception as e:  # no XCB support or no display: fall back to the same pixels
        if not args.pixels:
            sys.exit("ImageGrab.grab failed (%s) and no --pixels given" % e)
        source = "file %s (ImageGrab.grab failed: %s; capture not measured)" % (args.pixels, e)
        pixels = Image.open(args.pixels).convert("RGB")
        pixels.load()
        grab = None
        first = pixels
    if args.expect:
        want = Image.open(args.expect).convert("RGB")
        same = want.size == first.size and ImageChops.difference(want, first).getbbox() is None
        source += ", %s" % ("showing %s exactly" % args.expect if same else "NOT showing %s" % args.expect)
    size = fit_within(first.width, first.height, STEP_SIDE)

    def scale(img):
        return img.resize(size, BILINEAR)

    def encode(img):
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=STEP_QUALITY, subsampling="4:2:0", optimize=False)
        return buf.getvalue()

    times = {"capture": [], "scale": [], "encode": [], "total": []}
    scaled = scale(first)
    jpeg = encode(scaled)
    for _ in range(args.runs):
        if grab:
            img, ms = timed(grab)
            times["capture"].append(ms)
        _, ms = timed(lambda: scale(first))
        times["scale"].append(ms)
        _, ms = timed(lambda: encode(scaled))
        times["encode"].append(ms)

        def whole():
            img = grab() if grab else first
            return encode(scale(img))

        jpeg, ms = timed(whole)
        times["total"].append(ms)

    result = {
        "source": source,
        "pillow": Image.__version__,
        "size": [first.width, first.height],
        "scaled": list(size),
        "jpeg_bytes": len(jpeg),
        "runs": args.runs,
        "phases": {k: {"best": min(v), "median": statistics.median(v)} for k, v in times.items() if v},
    }
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    print("Pillow %s, pixels from %s" % (Image.__version__, source))
    print("%dx%d -> %dx%d, JPEG q%d %d bytes, %d runs" % (first.width, first.height, size[0], size[1],
                                                        STEP_QUALITY, len(jpeg), args.runs))
    for k, v in result["phases"].items():
        print("  %-8s best %7.2f ms  median %7.2f ms" % (k, v["best"], v["median"]))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    pic = sub.add_parser("picture")
    pic.add_argument("out")
    b = sub.add_parser("bench")
    b.add_argument("--display", required=True)
    b.add_argument("--runs", type=int, default=30)
    b.add_argument("--pixels")
    b.add_argument("--json")
    b.add_argument("--expect", help="picture the screen should show (checked on the first grab)")
    args = p.parse_args()
    if args.cmd == "picture":
        make_picture(args.out)
    else:
        bench(args)


if __name__ == "__main__":
    main()
