# Once: a name holding a byte that is not UTF-8: the lexer takes it, korwrite writes it, the .kor loader refuses it
ÿ = 1
print(ÿ)
