#!/usr/bin/env python3
"""Extraction rules of corpus.py on small hand-made inputs."""

import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus as C  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def make_mo(entries, big_endian=False):
    """A .mo catalogue of (msgid, msgstr) pairs; plural forms are joined by NUL."""
    entries = sorted(entries)
    end = ">" if big_endian else "<"
    n = len(entries)
    orig_at, trans_at = 28, 28 + 8 * n
    data_at = trans_at + 8 * n
    blob, otab, ttab = b"", [], []
    for msgid, _ in entries:
        b = msgid.encode()
        otab.append((len(b), data_at + len(blob)))
        blob += b + b"\0"
    for _, msgstr in entries:
        b = msgstr.encode()
        ttab.append((len(b), data_at + len(blob)))
        blob += b + b"\0"
    out = struct.pack(end + "7I", 0x950412DE, 0, n, orig_at, trans_at, 0, 0)
    for l, o in otab + ttab:
        out += struct.pack(end + "2I", l, o)
    return out + blob


class Markup(unittest.TestCase):
    def test_blocks(self):
        cases = [
            # skipped containers, inline text joined, block tags splitting
            ("<html><head><title>标题</title><style>p{}</style></head><body>"
             "<p>第一<b>段</b>落</p><script>var a='脚本';</script><div>第二<br>第三</div>"
             "<noscript>无脚本</noscript><svg><text>图形</text></svg></body></html>",
             ["第一段落", "第二", "第三"]),
            ("<ul><li>甲</li><li>乙&amp;丙&#x4E01;</li></ul>", ["甲", "乙&丙丁"]),
            # Mallard: namespaced tags, and input as inline text
            ("<page><info><desc>说明</desc></info><mal:title>题</mal:title>"
             "<p>输入 <input>4,1,2,3</input></p><code_block>代码</code_block></page>",
             ["说明", "题", "输入 4,1,2,3", "代码"]),
        ]
        for html, want in cases:
            with self.subTest(html=html[:30]):
                got = [b for b in (C.clean_block(x) for x in C.markup_blocks(html)) if b]
                self.assertEqual(got, want)


class Catalogue(unittest.TestCase):
    def test_translated_strings_only(self):
        entries = [("", "Content-Type: text/plain; charset=UTF-8\n"),
                   ("Open", "打开"), ("Untranslated", ""),
                   ("one file\0%d files", "一个文件\0%d 个文件")]
        for big in (False, True):
            with self.subTest(big_endian=big):
                self.assertEqual(sorted(C.mo_messages(make_mo(entries, big))),
                                 sorted(["打开", "一个文件", "%d 个文件"]))

    def test_broken_catalogues_are_errors(self):
        good = make_mo([("Open", "打开")])
        for data in (b"", b"not a catalogue at all, no", good[:40]):
            with self.subTest(data=data[:10]):
                with self.assertRaises(C.CorpusError):
                    C.mo_messages(data)

    def test_language_pack_values(self):
        ftl = "# 注释\nkey = 打开 { -brand-short-name }\n    .label = 标签\n"
        props = "! 注释\n# 注释\na.b=保存=文件\n"
        dtd = '<!ENTITY x.label "取消">\n<!ENTITY y \'确定\'>'
        self.assertEqual(C.kv_messages(ftl, "ftl"), [" 打开 { -brand-short-name }", " 标签"])
        self.assertEqual(C.kv_messages(props, "properties"), ["保存=文件"])
        self.assertEqual(C.kv_messages(dtd, "dtd"), ["取消", "确定"])


class MessageRules(unittest.TestCase):
    def test_cleaning(self):
        cases = [
            ("打开(_O)", ["打开"]),
            ("保存（&S）…", ["保存…"]),
            ("_文件 ~编辑 &查看", ["文件 编辑 查看"]),
            ("%s 个文件，%1$s 和 %-5.2f 与 %lld", ["  个文件，  和   与  "]),
            ("%S 已下载 %C", ["%S 已下载 %C"]),
            ("%1 的 %PRODUCTNAME% 窗口", ["  的   窗口"]),
            ("{0} 与 {name} 和 {name:fmt} 及 { -brand-short-name } {K,M,G}", ["  与   和   及    "]),
            ("\\{\\} 内容", ["\\{\\} 内容"]),
            # optparse's %prog is no conversion; {} is a field, a bare {:...} is template code
            ("%prog [选项] 与 {} 和 {:'title()'}", ["%prog [选项] 与   和 {:'title()'}"]),
            ("$var 和 ${var} 但 $(ARG1)", ["  和   但 $(ARG1)"]),
            ("<b>粗</b>体 &lt;i&gt;斜&lt;/i&gt; &brandShortName;", [" 粗 体  斜   "]),
            ("第一行\\n第二行\\t尾\n第三行...", ["第一行", "第二行 尾", "第三行…"]),
        ]
        for raw, want in cases:
            with self.subTest(raw=raw):
                self.assertEqual(C.message_blocks(raw), want)

    def test_block_cleaning(self):
        cases = [
            ("  中\u00a0文\u3000字 ", "中文字"),
            ("零\u200b宽", "零宽"),
            ("打开 PDF 文件", "打开 PDF 文件"),
            ("（ 括号 ）", "（括号）"),
            ("a \t\n b", "a b"),
        ]
        for raw, want in cases:
            with self.subTest(raw=raw):
                self.assertEqual(C.clean_block(raw), want)


class Sentences(unittest.TestCase):
    def test_split_ratio_dedup_and_join(self):
        c = C.Corpus()
        c.add_blocks("src", [
            "你好世界。This is a long English sentence with 中文。再见吧！",
            "只有一个字。中",          # one Han only
            "你好世界。新的句子；",      # first sentence seen before
            "no Han at all",
            "ABCDEF 中文",           # 2 Han of 8 visible: kept
            "ABCDEFGHI中文",          # 2 Han of 11: dropped
            "你好世界。",              # nothing new: no line
        ])
        self.assertEqual(c.lines, ["你好世界。再见吧！", "只有一个字。", "新的句子；", "ABCDEF 中文"])
        self.assertEqual((c.sentences, c.kept), (10, 5))


class Vocabulary(unittest.TestCase):
    def test_order(self):
        train = ["xxxxx", "    ", "yyy", "\u2028" * 9, "\x07\x07\x07", "zz", "w", "啊阿"]
        v = C.vocab_for(train)
        self.assertEqual(v[:5], ["<pad>", "<unk>", "<s>", "啊", "阿"])
        self.assertEqual(v[3 + 6762], "齄")  # the last GB2312 hanzi
        self.assertEqual(v[6766:], ["x", " ", "y", "z", "w"])

    def test_fill_to_multiple(self):
        # 3 + 6763 + 1 frequent = 6767; 6784 is the next multiple of 64, so 17 rarer ones fill.
        rare = [chr(0x41 + i) * 2 for i in range(26)]
        v = C.vocab_for(["@@@"] + rare)
        self.assertEqual(len(v), 6784)
        self.assertEqual(v[6766:6769], ["@", "A", "B"])


class Split(unittest.TestCase):
    def test_shares_and_order(self):
        lines = [f"行{i}" for i in range(350)] + ["", ""]
        train, valid, held = C.split_lines(lines)
        self.assertEqual(valid, ["行60", "行222", "行310"])  # seeded: the same on every run
        self.assertEqual((len(train), held), (347, 0))
        self.assertEqual(sorted(train + valid), sorted(lines[:350]))
        for part in (train, valid):
            idx = [int(l[1:]) for l in part]
            self.assertEqual(idx, sorted(idx))

    def test_holdout(self):
        # Validation lines of 350 are 60, 222 and 310. A development row that a validation line
        # holds leaves training alone; one that sits a few lines off (the rebuilt corpus can
        # shift lines) takes out the holding line nearest to a validation line; the same text
        # far from any validation line stays.
        lines = [f"其他{i}" for i in range(350)]
        lines[60] = "错误：无法打开目录"   # held by a validation line
        lines[5] = "错误：无法打开目录"
        lines[224] = "设置 打开"            # two lines after validation line 222
        lines[100] = "设置打开"             # the same row, far away
        lines[309] = "无法读取：目录"        # a row without context: the line's leading Han run
        lines[150] = "无法读取：文件"
        lines[311] = "无法读取目录"          # a longer leading run is another phrase
        keys = [("错误：无法打开目录", "错误： 无法打开目录"), ("设置打开", "设置 打开"),
                ("", "无法读取"), ("没有这一行", "没有 这一行")]
        train, valid, held = C.split_lines(lines, keys)
        self.assertEqual(held, 2)
        self.assertNotIn("设置 打开", train)
        self.assertNotIn("无法读取：目录", train)
        for kept in ("错误：无法打开目录", "设置打开", "无法读取：文件", "无法读取目录"):
            self.assertIn(kept, train)
        self.assertEqual(len(train) + len(valid) + held, 350)


class SourceOrder(unittest.TestCase):
    def test_tree(self):
        with tempfile.TemporaryDirectory() as d:
            def put(rel, data):
                p = os.path.join(d, rel)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data if isinstance(data, bytes) else data.encode())
            put("debian-faq-zh-cn/usr/share/doc/faq/a.zh-cn.html", "<p>共同的句子。手册独有。</p>")
            put("debian-faq-zh-cn/usr/share/doc/faq/b.en.html", "<p>不读这个文件。</p>")
            put("app/usr/share/locale/zh_CN/LC_MESSAGES/app.mo",
                make_mo([("a", "共同的句子。"), ("b", "程序独有")]))
            put("app/usr/share/locale/zh_CN/LC_MESSAGES/app.mo.txt", "不是目录")
            put("app/usr/share/man/zh_CN/LC_MESSAGES/man.mo", make_mo([("m", "手册页不读")]))
            put("zlib/usr/share/locale/zh_CN/LC_MESSAGES/a.mo", make_mo([("x", "系统甲")]))
            put("alib/usr/share/locale/zh_CN/LC_MESSAGES/b.mo", make_mo([("y", "系统乙")]))
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w") as z:
                z.writestr("browser/localization/zh-CN/a.ftl", "k = 浏览器文字\n")
            put("firefox-esr-l10n-zh-cn/usr/lib/x/langpack.xpi", buf.getvalue())
            pkgs = [C.Package("debian-faq-zh-cn", "1", False), C.Package("app", "1", False),
                    C.Package("firefox-esr-l10n-zh-cn", "1", False),
                    C.Package("alib", "1", True), C.Package("zlib", "1", True)]
            c = C.build_corpus(d, pkgs)
            self.assertEqual(c.lines, ["共同的句子。手册独有。", "浏览器文字", "程序独有",
                                       "系统甲", "系统乙"])
            self.assertEqual(c.files, 5)


class CommandLine(unittest.TestCase):
    def run_cli(self, *args):
        return subprocess.run([sys.executable, os.path.join(HERE, "corpus.py"), *args],
                              capture_output=True, text=True)

    def test_errors_leave_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "vocab.txt")
            r = self.run_cli("vocab", "--train", os.path.join(d, "missing.txt"), "--out", out)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1)
            self.assertEqual(os.listdir(d), [])

    def test_held_out_packages_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            tsv = os.path.join(d, "p.tsv")
            with open(tsv, "w") as f:
                f.write("manpages-zh\t1.6.3.6-1\ndebian-reference-zh-cn\t2.99\n")
            self.assertEqual(C.read_packages(tsv), [])
            r = self.run_cli("extract", "--packages", tsv, "--cache", d, "--work", d,
                             "--out", os.path.join(d, "out"), "--only", "manpages-zh")
            self.assertEqual(r.returncode, 1)
            self.assertFalse(os.path.exists(os.path.join(d, "out")))


if __name__ == "__main__":
    unittest.main()
