#!/usr/bin/python3
"""Trains Zavo's character model on a corpus folder (train.txt, valid.txt, vocab.txt) and exports
it as a Q8_0 GGUF file the runtime reads, with its vocabulary.

The network is the runtime's: a character GPT-2 with pre-LayerNorm, learned positions, tied
output, biases on every projection and differential attention, where query heads 2h and 2h+1
share key-value head h and pair h gives A[2h] - sigmoid(g_h) * A[2h+1], g_h being one extra row
of the fused QKV projection. The training budget is a fixed number of steps, so that the same
seed and thread count repeat a run.

    train.py --corpus DIR --out DIR [--config full|tiny] [--steps N] [--threads N]
             [--check-tool zavo_model_score]
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

# PyTorch parallelizes above BLAS: threaded BLAS inside its batched products, and OpenMP
# threads spinning while the machine is busy, make a step many times slower.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("GOMP_SPINCOUNT", "1000")

try:
    import torch
    import torch.nn.functional as F
except ImportError:
    sys.exit("train.py: PyTorch is missing (Debian package python3-torch)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gguf_writer  # noqa: E402
from catalog import digest as sha256  # noqa: E402

PAD, UNK, BOS = 0, 1, 2

CONFIGS = {
    # the shipped model: 14.3M parameters
    "full": dict(n_layer=6, n_embd=384, n_head=12, n_ff=1536, n_ctx=128, batch=32, steps=3200,
                 eval_every=250, log_every=25),
    # a few steps of a small network, to check the whole chain quickly
    "tiny": dict(n_layer=2, n_embd=128, n_head=4, n_ff=256, n_ctx=64, batch=8, steps=30,
                 eval_every=15, log_every=10),
}
HEAD_DIM = 64
PEAK_LR, FLOOR, WARMUP, START = 1e-3, 0.1, 0.03, 0.02
WEIGHT_DECAY = 0.1
DROPOUT = 0.1

# Homophones of software text: the first of each pair is the one our text means.
HOMOPHONES = [
    ("背景", "北京"), ("权限", "全线"), ("字体", "自体"), ("界面", "街面"), ("窗口", "创口"),
    ("用户", "拥护"), ("登录", "登陆"), ("编辑", "边际"), ("格式", "各式"), ("菜单", "彩蛋"),
    ("链接", "廉洁"), ("帮助", "帮主"), ("模式", "末世"), ("进程", "进城"), ("配置", "配制"),
    ("函数", "寒暑"), ("磁盘", "瓷盘"), ("网络", "网罗"), ("文档", "稳当"), ("字符", "自负"),
]


def log(msg):
    # a log that cannot be written (a full disk) must not end an hour of training
    try:
        print(msg, flush=True)
    except OSError:
        pass


def retrying(what, fn, tries=30, wait=20):
    """Runs fn, again after a pause while it fails with an OS error such as a full disk, so that
    a trained model is not lost to a passing shortage."""
    for i in range(tries):
        try:
            return fn()
        except OSError as e:
            if i + 1 == tries:
                raise
            log(f"{what} failed ({e}); retrying in {wait}s")
            time.sleep(wait)


# ---------------------------------------------------------------- corpus


def read_vocab(path):
    with open(path, encoding="utf-8", newline="\n") as f:
        pieces = f.read().split("\n")
    if pieces and pieces[-1] == "":
        pieces.pop()
    if pieces[:3] != ["<pad>", "<unk>", "<s>"]:
        raise SystemExit(f"train.py: {path} does not start with <pad>, <unk>, <s>")
    index = {}
    for i, p in enumerate(pieces):
        index.setdefault(p, i)
    return pieces, index


def read_lines(path):
    with open(path, encoding="utf-8", newline="\n") as f:
        return [line for line in f.read().split("\n") if line]


def encode_line(line, index):
    return [BOS] + [index.get(c, UNK) for c in line]


def stream(lines, index):
    """Lines packed into one uint16 stream, each after its `<s>`; also where each line starts."""
    out, starts = [], []
    for line in lines:
        starts.append(len(out))
        out.extend(encode_line(line, index))
    return np.array(out, dtype=np.int64), np.array(starts, dtype=np.int64)


# ---------------------------------------------------------------- model


class Block(torch.nn.Module):
    def __init__(self, c, layer):
        super().__init__()
        E, H = c["n_embd"], c["n_head"]
        self.H, self.HK, self.d = H, H // 2, HEAD_DIM
        self.q_rows = self.d * H
        self.kv_rows = self.d * self.HK
        self.ln1 = torch.nn.LayerNorm(E, eps=1e-5)
        self.qkv = torch.nn.Linear(E, self.q_rows + 2 * self.kv_rows + self.HK)
        self.wo = torch.nn.Linear(self.d * self.HK, E)
        self.ln2 = torch.nn.LayerNorm(E, eps=1e-5)
        self.up = torch.nn.Linear(E, c["n_ff"])
        self.down = torch.nn.Linear(c["n_ff"], E)
        self.layer = layer

    def forward(self, x, mask, drop):
        B, T, _ = x.shape
        h = self.ln1(x)
        qkv = self.qkv(h)
        q = qkv[..., : self.q_rows].view(B, T, self.H, self.d).transpose(1, 2)
        k = qkv[..., self.q_rows : self.q_rows + self.kv_rows].view(B, T, self.HK, self.d).transpose(1, 2)
        v = qkv[..., self.q_rows + self.kv_rows : self.q_rows + 2 * self.kv_rows]
        v = v.view(B, T, self.HK, self.d).transpose(1, 2)
        g = qkv[..., self.q_rows + 2 * self.kv_rows :]  # B, T, HK
        # query heads 2h and 2h+1 read key-value head h
        k = k.repeat_interleave(2, dim=1)
        v = v.repeat_interleave(2, dim=1)
        att = (q @ k.transpose(-1, -2)) * (1.0 / math.sqrt(self.d))
        att = att.masked_fill(mask[:T, :T], float("-inf")).softmax(-1)
        a = (att @ v).view(B, self.HK, 2, T, self.d)
        lam = torch.sigmoid(g).transpose(1, 2).unsqueeze(-1)  # B, HK, T, 1
        o = a[:, :, 0] - lam * a[:, :, 1]  # B, HK, T, d
        o = o.transpose(1, 2).reshape(B, T, self.HK * self.d)
        x = x + F.dropout(self.wo(o), DROPOUT, drop)
        y = self.down(F.gelu(self.up(self.ln2(x)), approximate="tanh"))
        return x + F.dropout(y, DROPOUT, drop)


class Model(torch.nn.Module):
    def __init__(self, c, n_vocab):
        super().__init__()
        self.c = c
        E = c["n_embd"]
        self.tok = torch.nn.Embedding(n_vocab, E)
        self.pos = torch.nn.Parameter(torch.zeros(c["n_ctx"], E))
        self.blocks = torch.nn.ModuleList(Block(c, i) for i in range(c["n_layer"]))
        self.ln_f = torch.nn.LayerNorm(E, eps=1e-5)
        self.register_buffer("mask", torch.triu(torch.ones(c["n_ctx"], c["n_ctx"], dtype=torch.bool), 1),
                             persistent=False)
        self.init_weights()

    def init_weights(self):
        L = self.c["n_layer"]
        with torch.no_grad():
            torch.nn.init.normal_(self.tok.weight, 0.0, 0.02)
            torch.nn.init.normal_(self.pos, 0.0, 0.01)
            for i, b in enumerate(self.blocks):
                for lin in (b.qkv, b.wo, b.up, b.down):
                    torch.nn.init.normal_(lin.weight, 0.0, 0.02)
                    torch.nn.init.zeros_(lin.bias)
                b.wo.weight.mul_(1.0 / math.sqrt(2 * L))
                b.down.weight.mul_(1.0 / math.sqrt(2 * L))
                gate = slice(b.q_rows + 2 * b.kv_rows, None)
                b.qkv.weight[gate].mul_(0.1)
                lam = 0.8 - 0.6 * math.exp(-0.3 * i)
                b.qkv.bias[gate] = math.log(lam / (1.0 - lam))

    def forward(self, idx, drop=False):
        T = idx.shape[1]
        x = F.dropout(self.tok(idx) + self.pos[:T], DROPOUT, drop)
        for b in self.blocks:
            x = b(x, self.mask, drop)
        return self.ln_f(x) @ self.tok.weight.t()


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


# ---------------------------------------------------------------- training


def lr_at(frac):
    if frac < WARMUP:
        return PEAK_LR * (START + (1.0 - START) * frac / WARMUP)
    t = min(1.0, (frac - WARMUP) / (1.0 - WARMUP))
    return PEAK_LR * (FLOOR + (1.0 - FLOOR) * 0.5 * (1.0 + math.cos(math.pi * t)))


def batch(rng, data, starts, B, T):
    """Half the windows start at a line start, half anywhere; position 0 is always `<s>`."""
    n_line = B // 2
    limit = len(data) - T - 1
    line_starts = starts[starts <= limit]
    pos = np.concatenate([rng.choice(line_starts, n_line), rng.integers(0, limit + 1, B - n_line)])
    w = np.stack([data[p : p + T + 1] for p in pos])
    x, y = w[:, :-1].copy(), w[:, 1:].copy()
    x[:, 0] = BOS
    return torch.from_numpy(x), torch.from_numpy(y)


@torch.no_grad()
def validate(model, data, T):
    """Consecutive windows of T targets, each read after `<s>` and the T-1 tokens before its last
    target. Returns nats per token and nats per character (the `<s>` targets left out)."""
    model.eval()
    targets = data[1:]
    tok_sum = char_sum = 0.0
    n_tok = n_char = 0
    windows = [targets[i : i + T] for i in range(0, len(targets), T)]
    for i in range(0, len(windows), 32):
        group = windows[i : i + 32]
        for w in ([g for g in group if len(g) == T], [g for g in group if len(g) != T]):
            if not w:
                continue
            y = torch.from_numpy(np.stack(w))
            x = torch.cat([torch.full((len(w), 1), BOS, dtype=torch.int64), y[:, :-1]], 1)
            loss = F.cross_entropy(model(x).flatten(0, 1), y.flatten(), reduction="none")
            chars = y.flatten() != BOS
            tok_sum += loss.sum().item()
            char_sum += loss[chars].sum().item()
            n_tok += loss.numel()
            n_char += int(chars.sum())
    model.train()
    return tok_sum / n_tok, char_sum / n_char


def train(model, c, train_data, train_starts, valid_data, seed):
    decay = [p for p in model.parameters() if p.dim() >= 2]
    no_decay = [p for p in model.parameters() if p.dim() < 2]
    opt = torch.optim.AdamW([{"params": decay, "weight_decay": WEIGHT_DECAY},
                             {"params": no_decay, "weight_decay": 0.0}],
                            lr=PEAK_LR, betas=(0.9, 0.95), eps=1e-8)
    rng = np.random.default_rng(seed)
    steps, B, T = c["steps"], c["batch"], c["n_ctx"]
    t0 = time.time()
    running = None
    model.train()
    for step in range(steps):
        lr = lr_at(step / steps)
        for g in opt.param_groups:
            g["lr"] = lr
        x, y = batch(rng, train_data, train_starts, B, T)
        loss = F.cross_entropy(model(x, drop=True).flatten(0, 1), y.flatten())
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        done = step + 1
        if done % c["log_every"] == 0 or done == steps:
            el = time.time() - t0
            log(f"step {done}/{steps}  loss {running:.3f}  lr {lr:.2e}  {el:.0f}s  "
                f"{done * B * T / el:.0f} tok/s  eta {el / done * (steps - done):.0f}s")
        if done % c["eval_every"] == 0 and done != steps:
            vt, vc = validate(model, valid_data, T)
            log(f"valid step {done}  {vt:.3f} nats/token  {vc:.3f} nats/char  ppl {math.exp(vc):.1f}  "
                f"{(time.time() - t0) / 60:.1f} min")
    return time.time() - t0


# ---------------------------------------------------------------- export


def export(model, gguf_path, name):
    """Writes the model as the runtime reads it and loads the file's own (quantized) weights back
    into the model, so that what is measured afterwards is what ships."""
    c = model.c
    w = gguf_writer.Writer()
    a = "gpt2"
    w.add_str("general.architecture", a)
    w.add_str("general.name", name)
    H = c["n_head"]
    for key, value in (("context_length", c["n_ctx"]), ("embedding_length", c["n_embd"]),
                       ("feed_forward_length", c["n_ff"]), ("block_count", c["n_layer"]),
                       ("attention.head_count", H), ("attention.head_count_kv", H // 2),
                       ("attention.key_length", HEAD_DIM), ("attention.value_length", HEAD_DIM)):
        w.add_u32(f"{a}.{key}", value)
    w.add_f32(f"{a}.attention.layer_norm_epsilon", 1e-5)
    w.add_u32(f"{a}.vocab_size", model.tok.weight.shape[0])
    w.add_str("tokenizer.ggml.model", "none")

    def t(p):
        return p.detach().float().numpy()

    back = {}
    back[model.tok.weight] = w.add_q8_0_tensor("token_embd.weight", t(model.tok.weight))
    back[model.pos] = w.add_f32_tensor("position_embd.weight", t(model.pos))
    back[model.ln_f.weight] = w.add_f32_tensor("output_norm.weight", t(model.ln_f.weight))
    back[model.ln_f.bias] = w.add_f32_tensor("output_norm.bias", t(model.ln_f.bias))
    for i, b in enumerate(model.blocks):
        n = f"blk.{i}."
        rows = b.qkv.weight.shape[0]
        pad = (b.HK + 31) // 32 * 32 - b.HK  # the gate rows end on a multiple of 32, zeros after
        qkv_w = np.concatenate([t(b.qkv.weight), np.zeros((pad, c["n_embd"]), np.float32)])
        qkv_b = np.concatenate([t(b.qkv.bias), np.zeros(pad, np.float32)])
        back[b.ln1.weight] = w.add_f32_tensor(n + "attn_norm.weight", t(b.ln1.weight))
        back[b.ln1.bias] = w.add_f32_tensor(n + "attn_norm.bias", t(b.ln1.bias))
        back[b.qkv.weight] = w.add_q8_0_tensor(n + "attn_qkv.weight", qkv_w)[:rows]
        back[b.qkv.bias] = w.add_f32_tensor(n + "attn_qkv.bias", qkv_b)[:rows]
        for lin, name in ((b.wo, "attn_output"), (b.ln2, "ffn_norm"), (b.up, "ffn_up"), (b.down, "ffn_down")):
            if isinstance(lin, torch.nn.LayerNorm):
                back[lin.weight] = w.add_f32_tensor(n + name + ".weight", t(lin.weight))
            else:
                back[lin.weight] = w.add_q8_0_tensor(n + name + ".weight", t(lin.weight))
            back[lin.bias] = w.add_f32_tensor(n + name + ".bias", t(lin.bias))
    w.write(gguf_path)
    with torch.no_grad():
        for p, v in back.items():
            p.copy_(torch.from_numpy(np.ascontiguousarray(v)).view_as(p))


@torch.no_grad()
def line_losses(model, lines, index):
    """Loss of every character of each line, given `<s>` and the line's characters before it."""
    model.eval()
    limit = model.c["n_ctx"] - 1
    out = []
    for line in lines:
        ids = encode_line(line, index)[: limit + 1]
        x = torch.tensor([ids[:-1]])
        y = torch.tensor(ids[1:])
        out.append(F.cross_entropy(model(x)[0], y, reduction="none").tolist())
    return out


def runtime_check(model, tool, gguf_path, vocab_path, lines, index):
    """Scores lines with the runtime and compares each character's loss with this forward pass."""
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt") as f:
        f.write("\n".join(lines) + "\n")
        f.flush()
        with open(f.name, encoding="utf-8") as inp:
            r = subprocess.run([tool, gguf_path, vocab_path], stdin=inp, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"train.py: the runtime could not score the model: {r.stderr.strip()}")
    got = [[float(v) for v in row.split("\t")] if row else [] for row in r.stdout.split("\n")[: len(lines)]]
    want = line_losses(model, lines, index)
    diffs = [abs(a - b) for g, w in zip(got, want) for a, b in zip(g, w)]
    if len(got) != len(want) or any(len(g) != len(w) for g, w in zip(got, want)):
        raise SystemExit("train.py: the runtime scored a different number of characters")
    n = len(diffs)
    rt, fw = sum(map(sum, got)) / n, sum(map(sum, want)) / n
    return n, rt, fw, sum(diffs) / n, max(diffs)


@torch.no_grad()
def homophones(model, index):
    model.eval()
    right = 0
    log("homophones (loss in nats after <s>; lower wins):")
    for a, b in HOMOPHONES:
        la, lb = (sum(v) for v in line_losses(model, [a, b], index))
        right += la < lb
        log(f"  {a} {la:6.2f}   {b} {lb:6.2f}   {'right' if la < lb else 'WRONG'}")
    log(f"homophones right: {right} of {len(HOMOPHONES)}")
    return right


def copy_file(src, dst):
    with open(src, "rb") as a, open(dst, "wb") as b:
        b.write(a.read())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True, help="folder with train.txt, valid.txt, vocab.txt")
    ap.add_argument("--out", required=True, help="folder for the model and its vocabulary")
    ap.add_argument("--config", choices=sorted(CONFIGS), default="full")
    ap.add_argument("--steps", type=int, help="training steps (the configuration's by default)")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--name", default="vantor-14m")
    ap.add_argument("--check-tool", help="zavo_model_score, to compare the runtime's scores")
    ap.add_argument("--check-lines", type=int, default=300)
    args = ap.parse_args()

    c = dict(CONFIGS[args.config])
    if args.steps:
        c["steps"] = args.steps
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    vocab_path = os.path.join(args.corpus, "vocab.txt")
    pieces, index = read_vocab(vocab_path)
    train_lines = read_lines(os.path.join(args.corpus, "train.txt"))
    valid_lines = read_lines(os.path.join(args.corpus, "valid.txt"))
    train_data, train_starts = stream(train_lines, index)
    valid_data, _ = stream(valid_lines, index)
    if len(train_data) <= c["n_ctx"] + 1 or len(valid_data) < 2:
        raise SystemExit("train.py: the corpus is too small to train on")
    model = Model(c, len(pieces))
    log(f"corpus: {len(train_data)} training tokens, {len(valid_data)} validation tokens, "
        f"vocabulary {len(pieces)}")
    log(f"model: {args.config}, {parameter_count(model)} parameters, {c['steps']} steps of "
        f"{c['batch']}x{c['n_ctx']}, {args.threads} threads, seed {args.seed}")

    seconds = train(model, c, train_data, train_starts, valid_data, args.seed)
    vt, vc = validate(model, valid_data, c["n_ctx"])
    log(f"trained {c['steps']} steps in {seconds:.0f}s ({seconds / 60:.1f} min)")
    log(f"validation (float): {vt:.3f} nats/token, {vc:.3f} nats/char, perplexity {math.exp(vc):.2f}")

    os.makedirs(args.out, exist_ok=True)
    gguf_path = os.path.join(args.out, f"{args.name}.q8_0.gguf")
    out_vocab = os.path.join(args.out, f"{args.name}.vocab.txt")
    # written under temporary names and renamed at the end, so that a failure leaves nothing
    tmp_gguf, tmp_vocab = gguf_path + ".part", out_vocab + ".part"
    try:
        retrying("writing the model", lambda: export(model, tmp_gguf, args.name))
        retrying("writing the vocabulary", lambda: copy_file(vocab_path, tmp_vocab))
        vt, vc = validate(model, valid_data, c["n_ctx"])
        log(f"validation (Q8_0): {vt:.3f} nats/token, {vc:.3f} nats/char, perplexity {math.exp(vc):.2f}")
        homophones(model, index)
        if args.check_tool:
            n, rt, fw, mean, worst = runtime_check(model, args.check_tool, tmp_gguf, tmp_vocab,
                                                   valid_lines[: args.check_lines], index)
            log(f"runtime check: {n} characters, runtime {rt:.4f} vs training {fw:.4f} nats/char, "
                f"per character |diff| mean {mean:.4f} max {worst:.4f}")
            if mean > 0.01:
                raise SystemExit("train.py: the runtime's scores differ from the training framework's")
        os.replace(tmp_vocab, out_vocab)
        os.replace(tmp_gguf, gguf_path)
    finally:
        for p in (tmp_gguf, tmp_vocab):
            if os.path.exists(p):
                os.remove(p)
    log(f"model: {gguf_path} ({os.path.getsize(gguf_path)} bytes, sha256 {sha256(gguf_path)})")
    log(f"vocabulary: {out_vocab} ({os.path.getsize(out_vocab)} bytes, sha256 {sha256(out_vocab)})")


if __name__ == "__main__":
    main()
