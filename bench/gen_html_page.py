#!/usr/bin/env python3
"""Writes a news-site-shaped HTML page of about the requested size (default 1 MB): a heavy
head with inline scripts and styles, navigation menus, articles with headings, paragraphs,
inline markup, entities and links, data tables, comment threads, sidebars and a footer.
Deterministic for a given seed."""
import random
import sys

from bench_words import COMMON_WORDS

WORDS = COMMON_WORDS + "caf\u00e9 na\u00efve r\u00e9sum\u00e9 stra\u00dfe \u00fcber".split()


def sentence(rng, lo=6, hi=22):
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    out = []
    for w in words:
        r = rng.random()
        if r < 0.05:
            out.append(f'<a href="https://news.example.com/{rng.choice(WORDS)}/{rng.randint(1, 99999)}">{w}</a>')
        elif r < 0.08:
            out.append(f"<b>{w}</b>")
        elif r < 0.11:
            out.append(f"<em>{w}</em>")
        elif r < 0.12:
            out.append(f"{w} &amp; {rng.choice(WORDS)}")
        elif r < 0.13:
            out.append(f"&ldquo;{w}&rdquo;")
        else:
            out.append(w)
    s = " ".join(out)
    return s[0].upper() + s[1:] + rng.choice([".", ".", ".", "?", "!"])


def paragraph(rng):
    return "<p>" + " ".join(sentence(rng) for _ in range(rng.randint(2, 6))) + "</p>\n"


def nav(rng, n):
    items = "".join(
        f'<li class="nav-item"><a class="nav-link" href="/section/{rng.choice(WORDS)}">{rng.choice(WORDS).title()}</a></li>'
        for _ in range(n))
    return f'<nav class="main-nav" aria-label="Main"><ul class="nav">{items}</ul></nav>\n'


def table(rng):
    rows = "".join(
        f"<tr><td>{rng.choice(WORDS).title()}</td><td>{rng.randint(1, 9999)}</td>"
        f"<td>{rng.uniform(-5, 5):.2f}%</td><td>{rng.choice(WORDS)}</td></tr>\n"
        for _ in range(rng.randint(5, 15)))
    return ('<table class="data"><caption>Market figures</caption><thead><tr><th>Name</th><th>Volume</th>'
            f"<th>Change</th><th>Note</th></tr></thead><tbody>{rows}</tbody></table>\n")


def article(rng, i):
    parts = [f'<article class="story" id="story-{i}" data-id="{rng.randint(1, 10**9)}">',
             f'<header><h2 class="headline"><a href="/story/{i}">{sentence(rng, 4, 10)}</a></h2>',
             f'<div class="byline">By <span class="author">{rng.choice(WORDS).title()} {rng.choice(WORDS).title()}</span>'
             f' &middot; <time datetime="2024-05-{rng.randint(1, 28):02d}">May {rng.randint(1, 28)}</time></div></header>',
             f'<figure><img src="/img/{i}.jpg" alt="{sentence(rng, 3, 6)}" width="640" height="360">'
             f"<figcaption>{sentence(rng, 4, 10)}</figcaption></figure>"]
    for _ in range(rng.randint(3, 9)):
        r = rng.random()
        if r < 0.12:
            parts.append(f"<h3>{sentence(rng, 3, 7)}</h3>")
        elif r < 0.2:
            parts.append("<ul>" + "".join(f"<li>{sentence(rng, 4, 12)}</li>" for _ in range(rng.randint(2, 6))) + "</ul>")
        elif r < 0.25:
            parts.append(f"<blockquote><p>{sentence(rng)}</p></blockquote>")
        elif r < 0.3:
            parts.append(table(rng))
        elif r < 0.33:
            parts.append('<div class="ad-slot" style="display:none"><script>googletag.cmd.push(function(){});</script></div>')
        else:
            parts.append(paragraph(rng))
    parts.append('<div class="share"><button class="share-btn" aria-label="Share">'
                 '<svg viewBox="0 0 24 24"><path d="M18 16.08c-.76 0-1.44.3-1.96.77L8.91 12.7"/></svg></button></div>')
    parts.append("</article>\n")
    return "".join(parts)


def head(rng):
    css = "".join(f".c{i}{{margin:{i % 7}px;padding:{i % 5}px;color:#{rng.randint(0, 0xFFFFFF):06x}}}\n" for i in range(600))
    js = "".join(f"window.__cfg{i}={{id:{i},k:'{rng.choice(WORDS)}',v:[1,2,3]}};if(a<b&&c>d){{x()}}\n" for i in range(700))
    meta = "".join(f'<meta property="og:{w}" content="{w}">' for w in WORDS[:40])
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>Daily News</title>{meta}'
            f'<link rel="stylesheet" href="/main.css"><style>{css}</style><script>{js}</script>'
            '<script type="application/ld+json">{"@context":"https://schema.org","@type":"NewsArticle"}</script>'
            "</head>\n")


def comments(rng, n):
    out = ['<section class="comments"><h2>Comments</h2><ol class="comment-list">']
    for _ in range(n):
        out.append(f'<li class="comment"><div class="comment-author">{rng.choice(WORDS)}{rng.randint(1, 999)}</div>'
                   f'<div class="comment-body"><p>{sentence(rng)}</p></div>'
                   f'<a class="reply" href="#reply" onclick="return reply(this)">Reply</a></li>')
    out.append("</ol></section>\n")
    return "".join(out)


def main():
    target = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    body = [head(rng), '<body class="home"><div id="page"><header class="site-header">', nav(rng, 40), "</header>",
            '<div class="layout"><main id="content">']
    size = sum(len(p) for p in body)
    i = 0
    tail = ('</main><aside class="sidebar"><h2>Most read</h2>' + nav(rng, 25) + "</aside></div>"
            '<footer class="site-footer"><p>&copy; 2024 Daily News &mdash; All rights reserved.</p>'
            + nav(rng, 30) + "</footer></div><script>analytics.track('view');</script></body></html>\n")
    while size + len(tail) < target:
        chunk = article(rng, i) if i % 6 else comments(rng, rng.randint(5, 20))
        body.append(chunk)
        size += len(chunk.encode("utf-8"))
        i += 1
    body.append(tail)
    sys.stdout.write("".join(body))


if __name__ == "__main__":
    main()
