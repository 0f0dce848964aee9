#!/usr/bin/python3
"""Writes float_table.txt: shortest round-trip texts from an outside peer.

Each line: the 64-bit pattern of a double in hex, Python's repr() of it, the 32-bit
pattern of a float in hex and numpy.float32's str() of it. The JSON writer's test
compares its own digits and exponent with these. Run with Debian's python3 and
python3-numpy:  /usr/bin/python3 float_table.py > float_table.txt
"""
import random
import struct

import numpy as np

random.seed(20261215)

doubles = [0.1, 0.2, 0.3, 0.4, 1 / 3, 2 / 3, 5.0, 1.0, 0.5, 100.0, 1e15, 1e16, 1e17, 9007199254740993.0,
           123456789012345680.0, 1.5e-7, 1e-5, 1e-4, 1e-6, 0.001234, 1e21, 1e22, 1e23, 5e-324, 2.2250738585072014e-308,
           1.7976931348623157e308, 0.30000000000000004, 299792458.0, 6.02214076e23, 2.718281828459045,
           3.141592653589793, 123.456, -0.0, -1.5, -1e-300]
for _ in range(400):
    bits = random.getrandbits(64)
    d = struct.unpack('<d', struct.pack('<Q', bits))[0]
    if d != d or d in (float('inf'), float('-inf')):
        continue
    doubles.append(d)
for _ in range(200):
    doubles.append(random.uniform(-1000, 1000))
    doubles.append(random.random() * 10 ** random.randint(-30, 30))

floats = [0.4, 0.1, 1.0, 5.0, 1e16, 1e13, 1e12, 1.5e-7, 1e-6, 1e-5, 3.4028235e38, 1.4e-45, 1.1754944e-38, 16777217.0,
          0.2, 0.3, 2.0 / 3, 0.9, -0.0, -2.5, 1234567.0, 123456789.0, 0.000123]
for _ in range(400):
    bits = random.getrandbits(32)
    f = struct.unpack('<f', struct.pack('<I', bits))[0]
    if f != f or f in (float('inf'), float('-inf')):
        continue
    floats.append(f)
for _ in range(200):
    floats.append(random.uniform(-100, 100))

rows = max(len(doubles), len(floats))
for i in range(rows):
    d = doubles[i % len(doubles)]
    f = np.float32(floats[i % len(floats)])
    dbits = struct.unpack('<Q', struct.pack('<d', d))[0]
    fbits = struct.unpack('<I', struct.pack('<f', f))[0]
    print(f'{dbits:016x} {d!r} {fbits:08x} {str(f)}')
