# cpython: differs - the ImportError text for a missing name, and "os.path"
# resolving to the attribute path of a bundle module os.
from half import present
print('present', present)
try:
    from half import absent
except ImportError as e:
    print(type(e).__name__, e.args[0])

import os.path
print(os.path)
import os.path as p
print(p)
from os import path
print(path is p)
