# input() at the end of its input raises EOFError without arguments.
line = input()
print(repr(line))
try:
    input()
except EOFError as e:
    print("EOFError", e.args, len(e.args), repr(str(e)), repr(e))
