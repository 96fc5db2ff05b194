# cpython: differs: a class's __dict__ is its own namespace dict here, so
# writes through it are allowed (CPython hands out a read-only proxy); every
# such write is seen by the next cached lookup.


class Base:
    kind = "base"


class Leaf(Base):
    pass


leaf = Leaf()
for _ in range(50):
    seen = leaf.kind
print("before", seen)
Base.__dict__["kind"] = "dict write"
print("after write", leaf.kind)
Leaf.__dict__["kind"] = "leaf entry"
print("shadowed", leaf.kind)
del Leaf.__dict__["kind"]
print("unshadowed", leaf.kind)
Base.__dict__.clear()
print("cleared", hasattr(leaf, "kind"))
Base.__dict__.update({"kind": "updated"})
print("updated", leaf.kind)
Base.__dict__.pop("kind")
print("popped", hasattr(leaf, "kind"))
Base.__dict__.setdefault("kind", "set by default")
print("setdefault", leaf.kind)
