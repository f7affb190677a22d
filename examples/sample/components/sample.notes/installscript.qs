// Sample Notes: the launcher learns where it was installed.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Replace", "@TargetDir@/bin/sample-notes", "%INSTALL_DIR%", "@TargetDir@");
}
