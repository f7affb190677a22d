// Cancels on the first page, which closes the wizard without asking.
function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.CancelButton);
}
