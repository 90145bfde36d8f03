# input() reads console lines through the line editor; the end of the input is the
# Ctrl-D a user would type, which raises EOFError.
name = input("name? ")
print("hello", name)
print(repr(input()))
try:
    input("more? ")
except EOFError:
    print("EOFError")
