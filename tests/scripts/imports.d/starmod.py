public = 'pub'
_hidden = 'private'
