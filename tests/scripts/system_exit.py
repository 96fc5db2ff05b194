# cpython: same
# A SystemExit, or an exception of a class derived from it, ends the run
# with status 0.


class Quit(SystemExit):
    pass


print('quitting')
raise Quit(0)
print('never')
