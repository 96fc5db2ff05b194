# cpython: differs - every element a comprehension produces counts as a
# step; a limit of 1000 stops a comprehension of 2000 elements, while the
# same work as one statement on a range of 900 passes.
# flags: --step-limit 1000
# exit: 1
small = [x for x in range(900)]
print(len(small))
big = [x for x in range(2000)]
print('never')
