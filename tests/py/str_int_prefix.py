# Ints printed with a base prefix or a sign flag: small and big values, padded on either side, centred,
# zero-filled and with the sign first, through format fields, % conversions, hex(), oct() and bin().
values = [0, 1, -1, 7, -7, 255, -255, 4096, 2**30 - 1, -2**30, 2**40, -2**40, True]
fields = ["#x", "#X", "#o", "#b", "+", " ", "+x", " o", "+#x", " #b", ">#10x", "<#10o", "^#11b", "*>+9",
         "_<+8x", "#010x", "+#012b", "=+#9o", "-#x", "+d"]
for v in values:
    print(v, "|".join(("{:" + s + "}").format(v) for s in fields))
    print(v, "|".join(p % v for p in ("%#x", "%#X", "%#o", "%+d", "% d", "%+x", "%#8x", "%-#8x|", "%+5d", "%#08x")),
          hex(v), oct(v), bin(v))
