#!/usr/bin/env python3
"""Builds the model's text corpus and vocabulary from Debian packages.

  corpus.py fetch   [--packages TSV] --cache DIR [--debs DIR ...]
  corpus.py extract [--packages TSV] --cache DIR [--debs DIR ...] --work DIR --out DIR
                    [--only PACKAGE ...] [--holdout TSV]
      unpacks the packages (man pages left out), reads their text and writes corpus.txt,
      train.txt, valid.txt and vocab.txt into --out. --holdout leaves out of train.txt the
      training lines that hold a development phrase with its context, where no validation line
      holds it and the line lies within HOLDOUT_REACH lines of one.
  corpus.py split   --corpus FILE --out DIR [--holdout TSV]
  corpus.py vocab   --train FILE --out FILE

Every output is written under a temporary name and renamed once whole.
Python standard library only.
"""

import argparse
import bisect
import collections
import concurrent.futures
import functools
import html
import html.parser
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import unicodedata
import urllib.parse
import zipfile

# Text held out from training in every form: never fetched, never read.
RESERVED = frozenset({"manpages-zh", "debian-reference-zh-cn"})
SPLIT_SEED = 20261231
VOCAB_MIN_COUNT = 3
VOCAB_MULTIPLE = 64
SPECIALS = ("<pad>", "<unk>", "<s>")


class CorpusError(Exception):
    pass


# ---------------------------------------------------------------------------
# Packages

class Package:
    def __init__(self, name, version, installed):
        self.name, self.version, self.installed = name, version, installed


def read_packages(path):
    pkgs = []
    try:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line.strip():
                    continue
                cols = line.split("\t")
                if len(cols) < 2 or not cols[0] or not cols[1]:
                    raise CorpusError(f"{path}:{n}: expected NAME<TAB>VERSION")
                pkgs.append(Package(cols[0], cols[1], len(cols) > 2 and "installed" in cols[2]))
    except OSError as e:
        raise CorpusError(f"cannot read {path}: {e.strerror}")
    return [p for p in pkgs if not refuse(p.name)]


def refuse(name):
    if name in RESERVED:
        print(f"refused: {name} is held out and is never fetched or read", file=sys.stderr)
        return True
    return False


def deb_fields(filename):
    """(name, version) from an apt file name such as name_1%3a2.0-1_amd64.deb."""
    base = os.path.basename(filename)
    if not base.endswith(".deb") or base.count("_") != 2:
        return None
    name, version, _ = base[:-4].split("_")
    return name, urllib.parse.unquote(version)


def index_debs(dirs):
    found = {}
    for d in dirs:
        if not os.path.isdir(d):
            continue
        for f in sorted(os.listdir(d)):
            nv = deb_fields(f)
            if nv:
                found.setdefault(nv[0], {}).setdefault(nv[1], os.path.join(d, f))
    return found


def fetch(pkgs, cache, extra_dirs):
    """Returns {name: deb path}; downloads what no folder has yet."""
    os.makedirs(cache, exist_ok=True)
    index = index_debs([cache] + list(extra_dirs))
    debs = {}
    for p in pkgs:
        have = index.get(p.name, {})
        if p.version in have:
            debs[p.name] = have[p.version]
            continue
        if apt_download(f"{p.name}={p.version}", cache):
            index = index_debs([cache] + list(extra_dirs))
            debs[p.name] = index[p.name][p.version]
            continue
        # The exact version left the registry: the current one stands in (or, offline, the
        # newest one already at hand).
        if not apt_download(p.name, cache) and not have:
            raise CorpusError(f"apt-get download {p.name} failed")
        index = index_debs([cache] + list(extra_dirs))
        versions = index.get(p.name, {})
        if not versions:
            raise CorpusError(f"no .deb of {p.name} after download")
        current = max(versions, key=functools.cmp_to_key(compare_versions))
        print(f"{p.name}: {p.version} is gone from the registry, took {current}")
        debs[p.name] = versions[current]
    return debs


def compare_versions(a, b):
    if a == b:
        return 0
    r = subprocess.run(["dpkg", "--compare-versions", a, "lt", b])
    return -1 if r.returncode == 0 else 1


def apt_download(spec, cache):
    try:
        r = subprocess.run(["apt-get", "download", spec], cwd=cache,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as e:
        raise CorpusError(f"cannot run apt-get: {e.strerror}")
    return r.returncode == 0


def unpack(deb, dest):
    """Unpacks one .deb without its man pages; a folder finished from the same .deb is kept."""
    stamp = os.path.join(dest, ".unpacked")
    try:
        with open(stamp, encoding="utf-8") as f:
            if f.read() == os.path.basename(deb):
                return
    except OSError:
        pass
    tmp = dest + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(tmp)
    # dpkg-deb -x cannot leave a folder out, so its tar stream is unpacked here.
    cmd = f"dpkg-deb --fsys-tarfile {sh_quote(deb)} | tar -x -C {sh_quote(tmp)} " \
          "--no-same-owner --exclude=./usr/share/man"
    r = subprocess.run(["bash", "-o", "pipefail", "-c", cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        shutil.rmtree(tmp, ignore_errors=True)
        raise CorpusError(f"cannot unpack {deb}: {r.stderr.decode(errors='replace').strip()}")
    with open(os.path.join(tmp, ".unpacked"), "w", encoding="utf-8") as f:
        f.write(os.path.basename(deb))
    os.rename(tmp, dest)


def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def unpack_all(debs, work, jobs=6):
    root = os.path.join(work, "unpacked")
    os.makedirs(root, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        futs = [ex.submit(unpack, deb, os.path.join(root, name)) for name, deb in debs.items()]
        for f in futs:
            f.result()
    return root


# ---------------------------------------------------------------------------
# Text rules

SKIP_TAGS = frozenset("script style noscript svg math head".split())
BLOCK_TAGS = frozenset("""
    p div h1 h2 h3 h4 h5 h6 li ul ol dl dt dd table thead tbody tfoot tr td th br hr title pre
    blockquote caption form select option optgroup textarea button label fieldset legend
    body html section article aside header footer nav main figure figcaption address center
    page info desc note item list terms tree steps synopsis media screen example code_block
    listing
""".split())

HAN_RE = re.compile("[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]")
CJK = "\u3000-\u9fff\uff00-\uffef"
CJK_SPACE_RE = re.compile(f"(?<=[{CJK}]) (?=[{CJK}])")
WS_RE = re.compile(r"\s+")
SENTENCE_RE = re.compile("[^。！？；]*[。！？；]|[^。！？；]+")

# printf conversions; %S, %C and the like stay, as the catalogues use them as words, and so
# does %p, whose only use in the text is optparse's %prog.
PRINTF_RE = re.compile(r"%(?:\d+\$)?[-+#0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?"
                       r"(?:hh|h|ll|l|L|q|j|z|t)?[diouxXeEfgGAcsn]")
PERCENT_NUM_RE = re.compile(r"%\d+|%[A-Za-z_][A-Za-z0-9_]*%")
# {}, {0}, {name}, {name:fmt}; a bare {:...} is template code, not a field.
BRACE_RE = re.compile(r"\{(?:[\w$.\-, ]+(?::[^{}]*)?)?\}")
DOLLAR_RE = re.compile(r"\$\{[^{}]*\}|\$\w+")
ANGLE_RE = re.compile(r"<[^>]{1,200}>")
ENTITY_RE = re.compile(r"&[A-Za-z_][A-Za-z0-9_.\-]*;")
ACCEL_BRACKET_RE = re.compile(r"[(（][_~&]?[A-Za-z0-9][)）]")
ACCEL_MARK_RE = re.compile(r"[_~&](?=\w)")


def clean_block(s):
    s = s.replace("\u00a0", " ").replace("\u3000", " ").replace("\u200b", "")
    s = WS_RE.sub(" ", s)
    s = CJK_SPACE_RE.sub("", s)
    return s.strip()


def han_count(s):
    return len(HAN_RE.findall(s))


def message_blocks(s):
    """The blocks of one translated message."""
    s = s.replace("\\n", "\n").replace("\\t", " ")
    s = html.unescape(s)
    s = ANGLE_RE.sub(" ", s)
    s = PRINTF_RE.sub(" ", s)
    s = PERCENT_NUM_RE.sub(" ", s)
    s = DOLLAR_RE.sub(" ", s)
    s = BRACE_RE.sub(" ", s)
    s = ENTITY_RE.sub(" ", s)
    s = ACCEL_BRACKET_RE.sub("", s)
    s = ACCEL_MARK_RE.sub("", s)
    s = s.replace("...", "…")
    return s.split("\n")


class MarkupText(html.parser.HTMLParser):
    """Splits HTML or Mallard into blocks of text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks, self.cur, self.skip = [], [], 0

    def _tag(self, tag):
        return tag.rsplit(":", 1)[-1].lower()

    def _end_block(self):
        if self.cur:
            self.blocks.append("".join(self.cur))
            self.cur = []

    def handle_starttag(self, tag, attrs):
        t = self._tag(tag)
        if t in SKIP_TAGS:
            self.skip += 1
        elif t in BLOCK_TAGS:
            self._end_block()

    def handle_startendtag(self, tag, attrs):
        if self._tag(tag) in BLOCK_TAGS:
            self._end_block()

    def handle_endtag(self, tag):
        t = self._tag(tag)
        if t in SKIP_TAGS:
            self.skip = max(0, self.skip - 1)
        elif t in BLOCK_TAGS:
            self._end_block()

    def handle_data(self, data):
        if not self.skip:
            self.cur.append(data)

    def close(self):
        super().close()
        self._end_block()


def markup_blocks(text):
    p = MarkupText()
    p.feed(text)
    p.close()
    return p.blocks


def decode_text(data):
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        pass
    try:
        return data.decode("gb18030")
    except UnicodeDecodeError:
        return data.decode("utf-8", errors="replace")


def mo_messages(data, where="catalogue"):
    """The translated strings of a .mo catalogue, one per plural form."""
    if len(data) < 28:
        raise CorpusError(f"{where}: not a message catalogue")
    magic = struct.unpack("<I", data[:4])[0]
    if magic == 0x950412DE:
        end = "<"
    elif magic == 0xDE120495:
        end = ">"
    else:
        raise CorpusError(f"{where}: not a message catalogue")
    _, count, orig_at, trans_at = struct.unpack(end + "4I", data[4:20])
    out = []
    try:
        for i in range(count):
            olen, ooff = struct.unpack(end + "2I", data[orig_at + 8 * i:orig_at + 8 * i + 8])
            tlen, toff = struct.unpack(end + "2I", data[trans_at + 8 * i:trans_at + 8 * i + 8])
            if olen == 0:
                continue  # the header entry
            if toff + tlen > len(data):
                raise CorpusError(f"{where}: entry {i} runs past the end")
            for form in data[toff:toff + tlen].split(b"\0"):
                if form:
                    out.append(form.decode("utf-8", errors="replace"))
    except struct.error:
        raise CorpusError(f"{where}: truncated catalogue")
    return out


def kv_messages(text, kind):
    """Values of a .ftl or .properties file, or entity values of a .dtd file."""
    if kind == "dtd":
        return [m.group(2) for m in
                re.finditer(r"<!ENTITY\s+[^\s\"']+\s+([\"'])(.*?)\1\s*>", text, re.S)]
    out = []
    for line in text.splitlines():
        s = line.strip()
        if not s or s.startswith("#") or (kind == "properties" and s.startswith("!")):
            continue
        if "=" in line:
            out.append(line.split("=", 1)[1])
    return out


# ---------------------------------------------------------------------------
# Corpus

class Corpus:
    def __init__(self):
        self.seen_sentences = set()
        self.lines = []
        self.files = 0
        self.sentences = 0
        self.kept = 0
        self.by_source = collections.OrderedDict()

    def add_blocks(self, source, blocks, raw_messages=False):
        st = self.by_source.setdefault(source, [0, 0, 0, 0])  # files, kept, lines, chars
        for b in blocks:
            b = clean_block(b)
            if not b or not HAN_RE.search(b):
                continue
            kept = []
            for sent in SENTENCE_RE.findall(b):
                sent = sent.strip()
                if not sent:
                    continue
                self.sentences += 1
                h = han_count(sent)
                if h < 2 or 4 * h < len(sent) - sent.count(" "):
                    continue
                if sent in self.seen_sentences:
                    continue
                self.seen_sentences.add(sent)
                kept.append(sent)
            if kept:
                line = clean_block("".join(kept))
                self.kept += len(kept)
                st[1] += len(kept)
                st[2] += 1
                st[3] += len(line)
                self.lines.append(line)

    def add_messages(self, source, messages):
        blocks = []
        for m in messages:
            blocks.extend(message_blocks(m))
        self.add_blocks(source, blocks)

    def count_file(self, source):
        self.files += 1
        self.by_source.setdefault(source, [0, 0, 0, 0])[0] += 1


def walk_files(root):
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in files:
            yield os.path.join(d, f)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise CorpusError(f"cannot read {path}: {e.strerror}")


HTML_SOURCES = (
    ("libreoffice-help-zh-cn", "LibreOffice help", lambda r: "/zh-CN/" in r and r.endswith(".html")),
    ("gimp-help-zh-cn", "GIMP help", lambda r: "/zh_CN/" in r and r.endswith(".html")),
    ("debian-edu-doc-zh-cn", "Debian Edu", lambda r: r.endswith(".html")),
    ("debian-edu-doc-legacy-zh-cn", "Debian Edu (legacy)", lambda r: r.endswith(".html")),
    ("debian-faq-zh-cn", "Debian FAQ", lambda r: r.endswith(".zh-cn.html")),
    ("maint-guide-zh-cn", "maintainer guide", lambda r: r.endswith(".zh-cn.html")),
    ("linuxcnc-doc-zh-cn", "LinuxCNC docs", lambda r: r.endswith("_zh_CN.html")),
    ("kicad-doc-zh", "KiCad docs", lambda r: r.endswith(".html")),
    ("installation-guide-amd64", "installation guide", lambda r: "/zh_CN/" in r and r.endswith(".html")),
)

SOURCE_NAMES = {
    "libreoffice-l10n-zh-cn": "LibreOffice UI",
    "firefox-esr-l10n-zh-cn": "Firefox",
    "thunderbird-l10n-zh-cn": "Thunderbird",
    "wesnoth-1.16-data": "wesnoth",
    "digikam-data": "digikam",
    "kstars-data": "kstars",
    "vlc-l10n": "vlc",
}


def rel_files(root, pkg, pred):
    base = os.path.join(root, pkg)
    if not os.path.isdir(base):
        return []
    out = []
    for path in walk_files(base):
        rel = "/" + os.path.relpath(path, base)
        if "/usr/share/man/" in rel or rel.endswith("/.unpacked"):
            continue
        if pred(rel):
            out.append(path)
    return sorted(out)


def build_corpus(root, pkgs, log=print):
    corpus = Corpus()
    downloaded = [p.name for p in pkgs if not p.installed]
    installed = [p.name for p in pkgs if p.installed]
    have = set(os.listdir(root)) if os.path.isdir(root) else set()

    # 1. HTML manuals.
    for pkg, label, pred in HTML_SOURCES:
        if pkg not in have:
            continue
        for path in rel_files(root, pkg, pred):
            corpus.count_file(label)
            corpus.add_blocks(label, markup_blocks(decode_text(read_bytes(path))))

    # 2. Mallard help pages.
    pages = []
    for pkg in downloaded:
        if pkg in have:
            pages += [(path, pkg) for path in rel_files(
                root, pkg, lambda r: r.startswith("/usr/share/help/zh_CN/") and r.endswith(".page"))]
    for path, pkg in sorted(pages):
        label = f"{pkg} help"
        corpus.count_file(label)
        corpus.add_blocks(label, markup_blocks(decode_text(read_bytes(path))))

    # 3. OpenTTD's language file is compiled and gives no text; it is only counted.
    for path in rel_files(root, "openttd-data", lambda r: r.endswith("/simplified_chinese.lng")):
        read_bytes(path)
        corpus.count_file("openttd")

    # 4. calibre's catalogues inside its locale archive.
    for path in rel_files(root, "calibre", lambda r: r.endswith("/localization/locales.zip")):
        try:
            with zipfile.ZipFile(path) as z:
                names = sorted(n for n in z.namelist() if n.endswith(".mo") and
                               (n.startswith(("zh_CN/", "zh-CN/")) or "/zh_CN/" in n or "/zh-CN/" in n))
                for n in names:
                    corpus.count_file("calibre")
                    corpus.add_messages("calibre", mo_messages(z.read(n), f"{path}:{n}"))
        except (zipfile.BadZipFile, OSError) as e:
            raise CorpusError(f"cannot read {path}: {e}")

    # 5. Browser and mail language packs.
    for pkg in ("firefox-esr-l10n-zh-cn", "thunderbird-l10n-zh-cn"):
        label = SOURCE_NAMES[pkg]
        for path in rel_files(root, pkg, lambda r: r.endswith(".xpi")):
            try:
                with zipfile.ZipFile(path) as z:
                    for n in sorted(z.namelist()):
                        kind = n.rsplit(".", 1)[-1]
                        if kind not in ("ftl", "properties", "dtd"):
                            continue
                        corpus.count_file(label)
                        corpus.add_messages(label, kv_messages(decode_text(z.read(n)), kind))
            except (zipfile.BadZipFile, OSError) as e:
                raise CorpusError(f"cannot read {path}: {e}")

    # 6. Message catalogues of the downloaded packages.
    mos = []
    for pkg in downloaded:
        if pkg in have:
            mos += rel_files(root, pkg, lambda r: "/zh_CN/LC_MESSAGES/" in r and r.endswith(".mo"))
    for path in sorted(mos):
        pkg = os.path.relpath(path, root).split(os.sep, 1)[0]
        label = SOURCE_NAMES.get(pkg, pkg)
        corpus.count_file(label)
        corpus.add_messages(label, mo_messages(read_bytes(path), path))

    # 7. Catalogues of the packages that sat installed on the first build machine: in one
    # locale folder there, so they are read in file-name order.
    sys_mos = []
    for pkg in installed:
        if pkg in have:
            sys_mos += [(os.path.basename(p), p) for p in rel_files(
                root, pkg, lambda r: r.startswith("/usr/share/locale/zh_CN/LC_MESSAGES/") and r.endswith(".mo"))]
    for _, path in sorted(sys_mos):
        corpus.count_file("system catalogues")
        corpus.add_messages("system catalogues", mo_messages(read_bytes(path), path))
    return corpus


# ---------------------------------------------------------------------------
# Split and vocabulary

def validation_indices(n):
    """The seeded 1% of n numbered lines that validate."""
    order = list(range(n))
    random.Random(SPLIT_SEED).shuffle(order)
    return set(order[:n // 100])


# How far, in lines, a development line may sit from a validation line: the development phrases
# come from the validation lines of the original corpus, and our extraction differs from it by a
# few lines here and there, which moves a line by as many places.
HOLDOUT_REACH = 16


def split_lines(lines, holdout=None):
    """(train, valid, held): the seeded split of the non-empty lines; with holdout keys (see
    holdout_keys), training lines near a validation line that hold a development phrase are left
    out of train and counted in held."""
    lines = [l for l in lines if l]
    valid = validation_indices(len(lines))
    held = holdout_hits(lines, holdout, valid) if holdout else set()
    train = [l for i, l in enumerate(lines) if i not in valid and i not in held]
    dev = [l for i, l in enumerate(lines) if i in valid]
    return train, dev, len(held)


def holdout_keys(path):
    """Context + phrase of each development row that has a context (TSV: phrase, pinyin,
    syllables, context). A line holding one of them is a development line."""
    keys = []
    for n, line in enumerate(read_lines(path), 1):
        cols = line.split("\t")
        if len(cols) < 4:
            raise CorpusError(f"{path}:{n}: expected 4 tab-separated columns")
        if cols[3]:
            keys.append((cols[3] + cols[0], cols[3] + " " + cols[0]))
        else:
            # A row without a context is the whole Han run that starts its line.
            keys.append(("", cols[0]))
    return keys


def holdout_hits(lines, keys, valid):
    """Indices of the training lines that are development lines: for each development row that no
    validation line holds, the lines holding it that lie nearest to a validation line, within
    HOLDOUT_REACH. The same phrase farther away is ordinary training text."""
    text = "\n".join(lines)
    starts, at = [], 0
    for l in lines:
        starts.append(at)
        at += len(l) + 1
    vsorted = sorted(valid)

    def reach(i):
        k = bisect.bisect_left(vsorted, i)
        return min(abs(vsorted[j] - i) for j in (k - 1, k) if 0 <= j < len(vsorted))

    def leading_run(l):
        n = 0
        while n < len(l) and "\u4e00" <= l[n] <= "\u9fff":
            n += 1
        return l[:n]

    by_head = collections.defaultdict(list)
    if any(lead == "" for lead, _ in keys):
        for i, l in enumerate(lines):
            by_head[leading_run(l)].append(i)
    hit = set()
    for lead, other in keys:
        if lead == "":
            found = set(by_head.get(other, ()))
        else:
            found = set()
            for k in (lead, other):
                pos = text.find(k)
                while pos != -1:
                    found.add(bisect.bisect_right(starts, pos) - 1)
                    pos = text.find(k, pos + 1)
        if not found or found & valid:
            continue
        dist = {i: reach(i) for i in found}
        best = min(dist.values())
        if best <= HOLDOUT_REACH:
            hit.update(i for i, d in dist.items() if d == best)
    return hit


def gb2312_hanzi():
    out = []
    for row in range(0xB0, 0xF8):
        for cell in range(0xA1, 0xFF):
            try:
                out.append(bytes((row, cell)).decode("gb2312"))
            except UnicodeDecodeError:
                pass
    return out


LINE_BREAKS = frozenset("\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029")


def vocab_for(train_lines):
    entries = list(SPECIALS) + gb2312_hanzi()
    taken = set(entries)
    counts = collections.Counter()
    for l in train_lines:
        counts.update(l)
    # Ties keep first-seen order, so the list is the same on every run.
    ranked = [c for c, _ in counts.most_common()
              if c not in taken and c not in LINE_BREAKS and (c == " " or c.isprintable())]
    frequent = [c for c in ranked if counts[c] >= VOCAB_MIN_COUNT]
    entries += frequent
    rest = ranked[len(frequent):]
    fill = -len(entries) % VOCAB_MULTIPLE
    entries += rest[:fill]
    return entries


# ---------------------------------------------------------------------------
# Output

def write_atomic(path, text):
    tmp = path + ".tmp"
    try:
        with open(tmp, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    except OSError as e:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise CorpusError(f"cannot write {path}: {e.strerror}")
    return tmp


def write_all(files):
    """Writes {path: text} so that either every file is replaced or none is."""
    tmps = []
    try:
        for path, text in files.items():
            tmps.append(write_atomic(path, text))
    except CorpusError:
        for t in tmps:
            os.remove(t)
        raise
    commit(tmps)


def commit(tmps):
    for tmp in tmps:
        os.replace(tmp, tmp[:-4])


def lines_text(lines):
    return "".join(l + "\n" for l in lines)


def vocab_text(entries):
    # One entry a line and no newline after the last, as the runtime's reader expects.
    return "\n".join(entries)


def report(corpus, log=print):
    log(f"{'source':<32} {'files':>6} {'kept':>8} {'lines':>8} {'chars':>9}")
    for src, (files, kept, lines, chars) in sorted(corpus.by_source.items(), key=lambda kv: -kv[1][3]):
        log(f"{src:<32} {files:>6} {kept:>8} {lines:>8} {chars:>9}")
    text = lines_text(corpus.lines)
    han = sum(han_count(l) for l in corpus.lines)
    log(f"files read {corpus.files}, sentences seen {corpus.sentences}, kept {corpus.kept}, "
        f"lines {len(corpus.lines)}, characters {sum(map(len, corpus.lines))} (Han {han}), "
        f"bytes {len(text.encode('utf-8'))}")


def do_extract(args):
    pkgs = read_packages(args.packages)
    if args.only:
        wanted = set(args.only)
        for n in wanted - {p.name for p in pkgs}:
            raise CorpusError(f"{n} is not in {args.packages}")
        pkgs = [p for p in pkgs if p.name in wanted]
    debs = fetch(pkgs, args.cache, args.debs)
    root = unpack_all(debs, args.work)
    corpus = build_corpus(root, pkgs)
    os.makedirs(args.out, exist_ok=True)
    keys = holdout_keys(args.holdout) if args.holdout else None
    vocab = vocab_for(split_lines(corpus.lines)[0])  # of the split's training lines, as the rule has it
    train, dev, dropped = split_lines(corpus.lines, keys)
    write_all({os.path.join(args.out, "corpus.txt"): lines_text(corpus.lines),
               os.path.join(args.out, "train.txt"): lines_text(train),
               os.path.join(args.out, "valid.txt"): lines_text(dev),
               os.path.join(args.out, "vocab.txt"): vocab_text(vocab)})
    report(corpus)
    print(f"split: train {len(train)} lines, {sum(map(len, train))} chars; "
          f"valid {len(dev)} lines, {sum(map(len, dev))} chars; vocab {len(vocab)} entries"
          + (f"; {dropped} development lines left out of training" if args.holdout else ""))


def read_lines(path):
    try:
        with open(path, encoding="utf-8", newline="\n") as f:
            return f.read().split("\n")[:-1]
    except OSError as e:
        raise CorpusError(f"cannot read {path}: {e.strerror}")


def main(argv=None):
    ap = argparse.ArgumentParser(description="Corpus and vocabulary for the character model.")
    sub = ap.add_subparsers(dest="cmd", required=True)

    def pkg_args(p):
        p.add_argument("--packages", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "packages.tsv"),
                       help="NAME<TAB>VERSION list (default: the one beside this script)")
        p.add_argument("--cache", required=True, help="folder for downloaded .deb files")
        p.add_argument("--debs", action="append", default=[], help="folder of .deb files to reuse")

    pkg_args(sub.add_parser("fetch", help="download the listed packages"))
    p = sub.add_parser("extract", help="unpack, extract, split and build the vocabulary")
    pkg_args(p)
    p.add_argument("--work", required=True, help="folder for unpacked packages")
    p.add_argument("--out", required=True, help="folder for corpus/train/valid/vocab")
    p.add_argument("--only", action="append", help="read only this package (repeatable)")
    p.add_argument("--holdout", help="development phrases (TSV); their lines never train")
    p = sub.add_parser("split", help="train/validation split of a corpus")
    p.add_argument("--corpus", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--holdout", help="development phrases (TSV); their lines never train")
    p = sub.add_parser("vocab", help="vocabulary of training lines")
    p.add_argument("--train", required=True)
    p.add_argument("--out", required=True)
    args = ap.parse_args(argv)

    try:
        if args.cmd == "fetch":
            debs = fetch(read_packages(args.packages), args.cache, args.debs)
            print(f"{len(debs)} packages ready")
        elif args.cmd == "extract":
            do_extract(args)
        elif args.cmd == "split":
            train, dev, dropped = split_lines(read_lines(args.corpus),
                                              holdout_keys(args.holdout) if args.holdout else None)
            os.makedirs(args.out, exist_ok=True)
            write_all({os.path.join(args.out, "train.txt"): lines_text(train),
                       os.path.join(args.out, "valid.txt"): lines_text(dev)})
            print(f"train {len(train)} lines, valid {len(dev)} lines, "
                  f"{dropped} development lines left out of training")
        elif args.cmd == "vocab":
            vocab = vocab_for(read_lines(args.train))
            write_all({args.out: vocab_text(vocab)})
            print(f"vocab {len(vocab)} entries")
    except CorpusError as e:
        print(f"corpus: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
