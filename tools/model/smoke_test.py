#!/usr/bin/python3
"""The whole model chain on a tiny configuration: a small package of zh_CN messages is built
here, the corpus is extracted from it, a tiny network is trained for a few steps, exported and
loaded by the runtime, which must score each character as training does and score a pair.

    smoke_test.py <zavo_model_score> <zavo-engine>

Exits 77 (skipped) when PyTorch is missing."""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77

SUBJECTS = ["文件", "文件夹", "窗口", "设置", "用户", "密码", "字体", "背景", "网络连接", "打印机",
            "软件包", "输入法", "磁盘", "目录", "链接", "进程", "菜单", "图标", "主题", "日志"]
PATTERNS = ["无法打开{}。", "正在保存{}……", "确定要删除{}吗？", "{}已更改，是否保存？", "请选择一个{}。",
            "没有找到{}。", "{}的属性", "重新载入{}", "{}不可用，请稍后再试。", "显示{}的详细信息",
            "复制{}到剪贴板", "{}设置已恢复为默认值。"]


def mo(entries):
    """A little-endian .mo catalogue of (msgid, msgstr) pairs."""
    entries = sorted(entries)
    n = len(entries)
    data_at = 28 + 16 * n
    blob, table = b"", []
    for text in [e[0] for e in entries] + [e[1] for e in entries]:
        b = text.encode()
        table.append((len(b), data_at + len(blob)))
        blob += b + b"\0"
    head = struct.pack("<7I", 0x950412DE, 0, n, 28, 28 + 8 * n, 0, 0)
    return head + b"".join(struct.pack("<2I", l, o) for l, o in table) + blob


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    return r.stdout


def main():
    score_tool, engine = sys.argv[1], sys.argv[2]
    try:
        import torch  # noqa: F401
    except ImportError:
        print("skipped: PyTorch is missing (scripts/setup.sh model installs python3-torch)")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "pkg")
        locale = os.path.join(root, "usr/share/locale/zh_CN/LC_MESSAGES")
        os.makedirs(locale)
        os.makedirs(os.path.join(root, "DEBIAN"))
        texts = [p.format(s) for p in PATTERNS for s in SUBJECTS]
        with open(os.path.join(locale, "zavo-smoke.mo"), "wb") as f:
            f.write(mo([(f"msg{i}", t) for i, t in enumerate(texts)]))
        with open(os.path.join(root, "DEBIAN/control"), "w") as f:
            f.write("Package: zavo-smoke-l10n\nVersion: 1.0\nArchitecture: all\n"
                    "Maintainer: Zavo <zavo@localhost>\nDescription: messages for the model check\n")
        debs = os.path.join(tmp, "debs")
        os.makedirs(debs)
        run(["dpkg-deb", "--root-owner-group", "--build", root, os.path.join(debs, "zavo-smoke-l10n_1.0_all.deb")])
        tsv = os.path.join(tmp, "packages.tsv")
        with open(tsv, "w") as f:
            f.write("zavo-smoke-l10n\t1.0\n")
        corpus = os.path.join(tmp, "corpus")
        run([sys.executable, os.path.join(HERE, "corpus.py"), "extract", "--packages", tsv,
             "--cache", os.path.join(tmp, "cache"), "--debs", debs, "--work", os.path.join(tmp, "work"),
             "--out", corpus])
        out = os.path.join(tmp, "out")
        log = run([sys.executable, os.path.join(HERE, "train.py"), "--corpus", corpus, "--out", out,
                   "--config", "tiny", "--threads", "1", "--check-tool", score_tool])
        print(log)
        model = os.path.join(out, "vantor-14m.q8_0.gguf")
        vocab = os.path.join(out, "vantor-14m.vocab.txt")
        if "runtime check:" not in log or not os.path.isfile(model) or not os.path.isfile(vocab):
            sys.exit("the trainer did not check and write the model")
        pair = run([engine, "--model", model, "--vocab", vocab, "--context", "请选择一个", "文件", "问键"])
        print(pair)
        scores = [line.split("\t") for line in pair.splitlines() if line.startswith("  ")]
        if len(scores) < 2 or any(len(s) != 2 or s[1] == "-" for s in scores[:2]):
            sys.exit("the engine did not score the pair")
    return 0


if __name__ == "__main__":
    sys.exit(main())
