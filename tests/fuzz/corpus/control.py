for i in range(10, 0, -2):
    if i % 3 == 0:
        continue
    elif i > 7:
        break
else:
    pass
while n:
    n -= 1
try:
    risky()
except (KeyError, ValueError) as e:
    print(e)
except Exception:
    raise
else:
    ok = True
finally:
    done()
with open(p) as f, lock:
    data = f.read()
assert data, "empty"
del data
