# cpython: differs - ints are 64-bit: negating the most negative int
# overflows.
smallest = -9223372036854775807 - 1
try:
    print(-smallest)
except OverflowError as e:
    print('OverflowError', e.args[0])
print(-(smallest + 1), +smallest, ~smallest)
