# cpython: differs - the !a conversion is str() without ASCII escaping.
word = 'caf\u00e9'
print(f'{word!a}|{word!r}')
