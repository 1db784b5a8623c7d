# Once: a loop whose try body is empty and whose finally starts with break: korwrite writes it, the .kor loader refuses it
for i in range(3):
    try:
        pass
    finally:
        break
print(i)
