function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    recorder.fire("other controller");
}
