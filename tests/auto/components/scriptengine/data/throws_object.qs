// An object thrown while loading is no script object.
throw { reason: "not a constructor result" };
