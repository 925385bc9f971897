"""A small GGUF (version 3) writer for the model family the runtime reads: string and u32/f32
metadata, float32 vectors and Q8_0 matrices, tensors in the order they are added."""

import struct

import numpy as np

ALIGN = 32
_U32, _F32, _STRING = 4, 6, 8
TYPE_F32, TYPE_Q8_0 = 0, 8


def _str(s):
    b = s.encode("utf-8")
    return struct.pack("<Q", len(b)) + b


def quantize_q8_0(rows):
    """Rows of float32 to Q8_0 blocks (a half-precision scale, then 32 signed bytes), rounding as
    ggml's reference quantiser does. Returns (bytes, dequantized float32 array)."""
    x = np.ascontiguousarray(rows, dtype=np.float32)
    if x.shape[-1] % 32:
        raise ValueError("Q8_0 rows must be a multiple of 32 wide")
    blocks = x.reshape(-1, 32)
    amax = np.abs(blocks).max(axis=1)
    d = (amax / np.float32(127)).astype(np.float32)
    inv = np.zeros_like(d)
    np.divide(np.float32(1), d, out=inv, where=d != 0)
    v = blocks * inv[:, None]
    q = (np.sign(v) * np.floor(np.abs(v) + np.float32(0.5))).astype(np.int8)
    d16 = d.astype(np.float16)
    out = np.empty(len(blocks), dtype=[("d", "<f2"), ("q", "i1", 32)])
    out["d"] = d16
    out["q"] = q
    deq = (q.astype(np.float32) * d16.astype(np.float32)[:, None]).reshape(x.shape)
    return out.tobytes(), deq


class Writer:
    def __init__(self):
        self.kv = []
        self.tensors = []  # (name, dims ggml-order, type, bytes)

    def add_str(self, key, value):
        self.kv.append(_str(key) + struct.pack("<I", _STRING) + _str(value))

    def add_u32(self, key, value):
        self.kv.append(_str(key) + struct.pack("<II", _U32, int(value)))

    def add_f32(self, key, value):
        self.kv.append(_str(key) + struct.pack("<If", _F32, float(value)))

    def add_f32_tensor(self, name, array):
        a = np.ascontiguousarray(array, dtype=np.float32)
        self.tensors.append((name, list(reversed(a.shape)), TYPE_F32, a.tobytes()))
        return a

    def add_q8_0_tensor(self, name, matrix):
        """matrix is rows x cols (out x in); returns what the file holds, dequantized."""
        data, deq = quantize_q8_0(matrix)
        self.tensors.append((name, list(reversed(matrix.shape)), TYPE_Q8_0, data))
        return deq

    def write(self, path):
        head = bytearray(b"GGUF" + struct.pack("<IQQ", 3, len(self.tensors), len(self.kv)))
        for kv in self.kv:
            head += kv
        offset = 0
        offsets = []
        for name, dims, ty, data in self.tensors:
            offsets.append(offset)
            head += _str(name) + struct.pack("<I", len(dims))
            head += b"".join(struct.pack("<Q", n) for n in dims)
            head += struct.pack("<IQ", ty, offset)
            offset += (len(data) + ALIGN - 1) // ALIGN * ALIGN
        head += b"\0" * (-len(head) % ALIGN)
        with open(path, "wb") as f:
            f.write(head)
            for (_, _, _, data), at in zip(self.tensors, offsets):
                f.write(data)
                f.write(b"\0" * (-len(data) % ALIGN))
