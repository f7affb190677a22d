// Top-level state that each load keeps for itself.
var count = 0;

function Component()
{
    this.id = ++count;
    this.owner = component.objectName;
}

Component.prototype.bump = function()
{
    return ++count + " " + component.objectName;
};

Component.prototype.fail = function()
{
    throw "failed in " + component.objectName;
};
