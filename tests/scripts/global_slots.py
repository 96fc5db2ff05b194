# cpython: same
# Global and module-level names read and stored many times over: every
# rebinding, shadowing, deletion and outside change of the namespace shows.
total = 0
for i in range(5):
    total += i
    step = total * 2
print('rebound', total, step)


def read_total():
    return total, step


# A global rebound between reads at the same sites, from a function and
# from the module body.
def bump(k):
    global total
    total += k


seen = []
for i in range(4):
    bump(i)
    seen.append(read_total())
    seen.append(total)
print('reads', seen)

# A built-in read at a site, then shadowed by a module global, then
# uncovered again by deleting it.
out = []
for phase in range(3):
    for k in range(2):
        out.append(len('abcd'))
    if phase == 0:
        len = lambda s: -1
    elif phase == 1:
        del len
print('builtin', out)


# The same from inside a function.
def measure():
    return abs(-3)


res = [measure()]
abs = lambda x: 'mine'
res.append(measure())
del abs
res.append(measure())
print('builtin in function', res)

# An augmented store to a name that starts out as a built-in: the store
# goes into the module, the built-in stays.
shadows = []
for i in range(3):
    try:
        max += 1
    except TypeError:
        shadows.append('type error')
        max = 10
    shadows.append(max)
del max
print('aug builtin', shadows, max(1, 2))

# Changes through the namespace dict itself.
g = globals()
vals = []
for i in range(4):
    g['outside'] = i * 10
    vals.append(outside)
    outside = outside + 1
    vals.append(g['outside'])
del g['outside']
try:
    outside
except NameError as e:
    vals.append(str(e))
print('dict', vals)

# Many new globals between reads: the namespace grows and its entries move.
first = 'first'
grown = []
for i in range(60):
    g['extra_%d' % i] = i
    grown.append(first)
    first = first + '.' if i % 20 == 0 else first
print('grown', len(grown), first, extra_59)


# A global created later in a loop than the function that reads it.
def later_reader():
    try:
        return created_late
    except NameError:
        return 'missing'


late = []
for i in range(3):
    late.append(later_reader())
    if i == 0:
        created_late = 'now'
    elif i == 1:
        created_late = 'again'
print('late', late)


# A class body reads by name through its own namespace first.
label = 'module'
names = []
for i in range(2):
    class Box:
        names.append(label)
        label = 'class %d' % i
        names.append(label)
    names.append(label)
print('class bodies', names)
