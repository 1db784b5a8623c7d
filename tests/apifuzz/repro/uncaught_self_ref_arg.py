# The runner prints an uncaught exception with its arguments; printing a self-referencing argument
# hits the recursion limit, and that must not escape the printer. The run must end with
# status 1 and a traceback (it used to restart into safe mode, status 71: NLR jump fail).
# expect: status 1
lst = [1, 2]
lst.append(lst)
print('ok')
raise KeyError(lst)
