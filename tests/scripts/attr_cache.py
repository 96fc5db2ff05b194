# cpython: same
# Attribute and method lookups stay right while classes change under them:
# every change to a class namespace is seen by the next lookup, however
# often the same lookup ran before.


class Base:
    kind = "base"

    def who(self):
        return "Base.who"


class Mid(Base):
    pass


class Leaf(Mid):
    def __init__(self):
        self.x = 1


def reads(obj, n):
    out = []
    for _ in range(n):
        out.append((obj.kind, obj.who()))
    return out[-1]


leaf = Leaf()
print("start", reads(leaf, 50))

# A base gains a shadowing entry: the nearer class wins from then on.
Mid.kind = "mid"
print("mid shadows", reads(leaf, 50))
Mid.who = lambda self: "Mid.who"
print("mid method", reads(leaf, 50))

# Deleting the shadow uncovers the base entry again.
del Mid.kind
del Mid.who
print("uncovered", reads(leaf, 50))

# Rebinding an existing entry.
Base.kind = "base2"
print("rebound", reads(leaf, 50))

# Instance attributes shadow class data, and lose to properties.
leaf.kind = "own"
print("own attr", reads(leaf, 50))


class WithProp(Leaf):
    @property
    def kind(self):
        return "prop"


wp = WithProp()
wp.__dict__["kind"] = "ignored"
print("property", reads(wp, 50))

# A class made later, with the same names, answers for itself.
def make(tag):
    class Fresh:
        kind = tag

        def who(self):
            return "Fresh " + tag
    return Fresh()


for tag in ["a", "b", "c"]:
    print("fresh", reads(make(tag), 20))

# __getattr__ and __setattr__ added after many plain accesses.
class Plain:
    pass


p = Plain()
for i in range(50):
    p.v = i
print("plain", p.v)


def ga(self, name):
    return "missing " + name


Plain.__getattr__ = ga
print("getattr", p.nothing)


def sa(self, name, value):
    self.__dict__[name] = value * 2


Plain.__setattr__ = sa
p.v = 5
print("setattr", p.v)
del Plain.__setattr__
p.v = 5
print("setattr gone", p.v)

# Special methods found through the class: added, replaced, removed.
class Num:
    def __init__(self, v):
        self.v = v


n = Num(3)
try:
    n + 1
except TypeError as e:
    print("no add:", e)
Num.__add__ = lambda self, o: self.v + o
print("add", n + 1, n + 1)
Num.__add__ = lambda self, o: self.v * 100 + o
print("add replaced", n + 1)
del Num.__add__
try:
    n + 1
except TypeError as e:
    print("add removed:", e)

# Names built at run time (not from the program text) with long and short texts.
long_name = "attribute_name_" + "that_is_quite_long"
short = "a" + "b"
setattr(Base, long_name, 7)
setattr(Base, short, 8)
print("dynamic", getattr(leaf, long_name), getattr(leaf, short))
setattr(Mid, "a" + "b", 9)
print("dynamic shadow", getattr(leaf, "ab"), getattr(leaf, short))

# A key of another kind whose hash equals a name's hash is still compared
# with its own __eq__ when that name is looked up.
class Twin:
    def __init__(self, text):
        self.text = text
        self.asked = 0

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        self.asked += 1
        return other == self.text


t = Twin("name")
d = {t: "twin"}
print("twin lookup", d["name"], t.asked > 0)
d2 = {t: 1}
d2["name"] = 2
print("twin store", len(d2), d2[t], t.asked > 1)
print("twin in", "name" in d2)
