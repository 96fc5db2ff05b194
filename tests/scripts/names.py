# cpython: same
# Name resolution: globals, built-ins, global declarations and class
# namespaces.
counter = 0


def bump():
    global counter
    counter += 1
    return counter


bump()
bump()
print('global', counter)


def make_global():
    global created
    created = 'made in a function'


make_global()
print(created)

print(len('abc'))
len = lambda x: 'shadowed'
print(len('abc'))
del len
print(len('abc'))

value = 'module'


class Holder:
    value = 'class'
    copy = value

    def method(self):
        return value

    def via_self(self):
        return self.value


h = Holder()
print(Holder.copy, h.method(), h.via_self())


def reads_global_later():
    return later


later = 'defined after the function'
print(reads_global_later())


def local_shadows():
    value = 'local'
    return value


print(local_shadows(), value)


def delete_global():
    global temp
    del temp


temp = 1
delete_global()
try:
    temp
except NameError:
    print('temp deleted')


class Counter:
    total = 0
    total += 5
    names = []
    for i in range(3):
        names.append(i)
    del i


print(Counter.total, Counter.names, hasattr(Counter, 'i'))
