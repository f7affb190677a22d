function Controller()
{
    recorder.fire("constructed");
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    recorder.fire("TargetDirectoryPage callback");
    gui.setButtonText(buttons.NextButton, "Onwards");
    throw new Error("the target is not ready");
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
    recorder.fire("ComponentSelectionPage callback returns on " + gui.currentPageWidget().objectName);
}

Controller.prototype.DynamicFormACallback = function()
{
    recorder.fire("DynamicFormA callback, name " + gui.pageWidgetByObjectName("DynamicFormA").nameEdit.text);
}
