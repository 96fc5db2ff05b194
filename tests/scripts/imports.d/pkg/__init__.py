P = 'pkg'
