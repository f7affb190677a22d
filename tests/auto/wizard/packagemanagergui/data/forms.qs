function Component()
{
}

Component.prototype.validateForm = function()
{
    return FormA.nameEdit.text != "";
}
