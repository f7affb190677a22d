function Component()
{
}

Component.prototype.accept = function() { return true; }
Component.prototype.refuse = function() { return false; }
Component.prototype.broken = function() {
    throw new Error("the form is incomplete");
}
