flags = (True, False, None)
ints = (0, 1, -1, 9223372036854775807, -9223372036854775808, 1.5, -0.25, -1e19)
data = b'\x00A\xff'
text = 'caf\u00e9 \U0001f600'
dots = ...
neg_bool = -True
chained = 1 < 2 <= 3 == 3 != 4 > 0 >= 0
membership = (1 in [1]) and (2 not in [1]) or (None is None) and (1 is not None)
arith = (1 + 2 - 3 * 4 / 5 // 6 % 7 ** 8 << 1 >> 1 | 1 ^ 1 & 1, ~1, +1, not 1)
