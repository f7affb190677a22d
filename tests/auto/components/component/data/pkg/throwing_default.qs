function Component()
{
}

Component.prototype.isDefault = function()
{
    throw new Error("cannot decide");
};
