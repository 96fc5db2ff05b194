# cpython: differs - ints are 64-bit: negating the most negative int
# overflows.
smallest = -9223372036854775807 - 1
try:
    print(-smallest)
except OverflowError as e:
    print('OverflowError', e.args[0])
print(-(smallest + 1), +smallest, ~smallest)
biggest = -(smallest + 1)
for items in ([biggest, 1], [smallest, -1], [1, biggest, 0.5], [biggest - 1, 1], [biggest, -1, 1]):
    try:
        print(sum(items))
    except OverflowError as e:
        print('OverflowError', e.args[0])
