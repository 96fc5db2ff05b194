path = 'the path attribute of os'
