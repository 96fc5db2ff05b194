# cpython: differs - an escaping exception is reported as one line with the
# file and line of its first raise, followed by the traceback line.
# exit: 1


def lookup(table, key):
    return table[key]


def outer():
    return lookup([1, 2], 5)


print('before')
outer()
print('never')
