# cpython: differs (this runtime's own error texts for hashlib)
import hashlib


def err(f, *args):
    try:
        f(*args)
    except TypeError as e:
        print("TypeError:", e)
        return
    print("no error")


h = hashlib.sha1()
err(hashlib.sha1, b"a", b"b")
err(hashlib.sha1, 5)
err(hashlib.sha1, [1, 2])
err(h.update)
err(h.update, b"a", b"b")
err(h.update, 5)
err(h.digest, 1)
err(h.hexdigest, 1)
sha1 = type(h)
print(sha1.__name__)
err(sha1.update, 5, b"x")
err(sha1.digest, "not a hash")
err(sha1.hexdigest, h, 1)
# A sha1 object made by calling its class has no context.
err(sha1().hexdigest)
# The failed calls above fed nothing.
print(h.hexdigest())
