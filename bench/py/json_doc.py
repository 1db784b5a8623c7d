import json

items = []
for i in range(40):
    items.append({"id": i, "name": "item%d" % i, "tags": ["a", "b", str(i % 7)], "ok": i % 2 == 0,
                  "sub": {"x": i, "y": [i, i + 1], "note": None}})
doc = {"items": items, "meta": {"count": len(items), "title": "bench \"doc\"\n"}}
total = 0
for r in range(360):
    text = json.dumps(doc)
    back = json.loads(text)
    total += len(text) + back["items"][r % 40]["sub"]["y"][1] + len(back["meta"]["title"])
print(total, back == doc)
