# cpython: same
# f-strings: conversions, nested format specs and non-string values.
name = 'quill'
width = 8
value = 3.14159
items = [1, 'two']
print(f'{name}|{name!r}|{name!s}|{name:>{width}}|{value:.2f}|{items}|{items!r}')
print(f'{{literal}} {len(name) * 2} {name + "!"} {value!r:>10} {"nested " + f"{width}"}')
print(f'{42:05d} {255:x} {True} {None}')
