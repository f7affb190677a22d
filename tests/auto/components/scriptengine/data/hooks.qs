// Hooks that call back into native code, which asks the script again.
function Component()
{
    this.value = 42;
}

Component.prototype.hello = function(a, b)
{
    return "hello " + a + " " + b;
};

Component.prototype.nothing = function()
{
};

Component.prototype.fails = function()
{
    throw new Error("hook failed");
};

Component.prototype.throwsText = function()
{
    throw "plain text";
};

Component.prototype.throwsEmpty = function()
{
    throw "";
};

Component.prototype.createOperations = function()
{
    return "script ops, " + native.call("createOperations");
};

Component.prototype.createOperationsForArchive = function()
{
    return "archive, " + native.call("createOperations");
};

Component.prototype.ping = function()
{
    return "ping(" + native.call("pong") + ")";
};

Component.prototype.pong = function()
{
    return "pong(" + native.call("ping") + ")";
};

Component.prototype.runaway = function runaway()
{
    return runaway() + 1;
};

Component.prototype.thisIsGlobal = function()
{
    return this === (function() { return this; })();
};

Component.prototype.installerComponents = function()
{
    var names = [];
    var all = installer.components();
    for (var i = 0; i < all.length; ++i)
        names.push(all[i].name);
    return names.join(",");
};

Component.prototype.returnsError = function()
{
    return new TypeError("returned, not thrown");
};

Component.prototype.described = function()
{
    var parts = [String(this === (function() { return this; })()), String(arguments.length)];
    for (var i = 0; i < arguments.length; ++i)
        parts.push(String(arguments[i]));
    return parts.join(" ");
};

Component.prototype.throwsWith = function(value)
{
    throw value;
};
