import state
state.runs += 1
if state.runs < 2:
    raise ValueError('first import fails')
VALUE = state.runs
