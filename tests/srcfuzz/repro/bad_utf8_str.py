# Once: a str literal holding a byte that is not UTF-8: the lexer takes it, korwrite writes it, the .kor loader refuses it
s = "aÿb"
print(len(s))
