function Controller()
{
    this.pages = [];
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
    return "introduction";
};
