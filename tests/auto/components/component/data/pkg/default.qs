// The component's own script: its name reaches it as a value, and it decides the default.
function Component()
{
    this.seenName = component.name;
    this.retranslated = 0;
}

Component.prototype.isDefault = function()
{
    return component.value("Description") === "pick me";
};

Component.prototype.retranslateUi = function()
{
    component.setValue("Retranslated", "yes");
};
