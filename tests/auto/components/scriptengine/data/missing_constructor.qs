var notAConstructor = 1;
